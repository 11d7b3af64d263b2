/*
 * Parses the text forms of the Discord settings and loads secrets from the environment value or a
 * file. The functions share no state; bad input comes back as an empty optional or a failed
 * result.
 */
#include "discord/discord_settings.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrell {

// " a, ,b" gives "a" and "b"; an empty text gives an empty list.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const auto comma = text.find(',');
    auto item = text.substr(0, comma);
    const auto first = item.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
      const auto last = item.find_last_not_of(" \t");
      out.emplace_back(item.substr(first, last - first + 1));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<std::chrono::seconds> parse_lead(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Minutes unless a suffix says otherwise: "90m" and "90" give 5400 s, "2h" gives 7200 s.
  long long unit = 60;
  switch (text.back()) {
  case 'h':
    unit = 3600;
    text.remove_suffix(1);
    break;
  case 'm':
    text.remove_suffix(1);
    break;
  case 's':
    unit = 1;
    text.remove_suffix(1);
    break;
  default:
    break;
  }
  long long n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The number must fill the remaining text, so "h" and "1.5h" are refused. The cap keeps the
  // product small: 1,000,000 hours is 3.6e9 seconds, well within long long.
  if (ec != std::errc() || end != text.data() + text.size() || n < 0 || n > 1'000'000) {
    return std::nullopt;
  }
  return std::chrono::seconds(n * unit);
}

result<std::string> load_secret(const std::string& from_env, const std::filesystem::path& file,
                                std::string_view what) {
  // A named file wins outright: if it fails, the environment value is not used instead.
  if (file.empty()) return from_env;
  const auto name = std::string(what) + " (" + file.string() + ")";
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail(name + " : fichier introuvable ou illisible");
  }
  if (info.st_uid != ::geteuid()) {
    return fail(name + " : le fichier doit appartenir à l'utilisateur du serveur");
  }
  // Any group or other bit refuses the file: 0640 fails, 0600 passes.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return fail(name + " : le fichier ne doit être lisible que par l'utilisateur du serveur "
                       "(chmod 600)");
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  if (!in || !(text << in.rdbuf())) {
    return fail(name + " : fichier illisible");
  }
  auto value = text.str();
  // A trailing newline from an editor or `echo` is no part of the secret.
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ' ||
                            value.back() == '\t')) {
    value.pop_back();
  }
  // Reached by a file of blanks only; a zero-length one has failed above, since inserting no
  // characters sets the stream's fail bit.
  if (value.empty()) return fail(name + " : fichier vide");
  return value;
}

} // namespace tavrell
