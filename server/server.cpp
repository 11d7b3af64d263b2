#include "server.hpp"

#include "auth/discord_provider.hpp"
#include "auth/provider.hpp"
#include "base/log.hpp"
#include "discord/reminders.hpp"
#include "legion/demo.hpp"
#include "legion/legion.hpp"
#include "legion/roster.hpp"
#include "net/connection_gate.hpp"
#include "net/downloads.hpp"
#include "net/listener.hpp"
#include "net/page_set.hpp"
#include "net/send_queue.hpp"
#include "store/file_check.hpp"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fstream>
#include <random>
#include <set>

namespace tavrell {
namespace {

namespace net = boost::asio;
namespace fs = std::filesystem;

// How often the roster file is looked at for changes (SIGHUP reloads at once).
constexpr std::chrono::seconds k_roster_poll{2};
// Time given to close frames on shutdown before the loop stops.
constexpr std::chrono::milliseconds k_shutdown_grace{300};

struct file_stamp {
  fs::file_time_type time{};
  std::uintmax_t size = 0;
  bool operator==(const file_stamp&) const = default;
};

file_stamp stamp_of(const fs::path& file) {
  std::error_code ec;
  file_stamp s;
  s.time = fs::last_write_time(file, ec);
  s.size = fs::file_size(file, ec);
  return s;
}

// Reloads the roster file when it changes or on SIGHUP; a file that does not parse keeps
// the roster as it was.
class roster_watch {
public:
  roster_watch(net::io_context& ioc, legion& l, fs::path file)
      : m_legion(l), m_file(std::move(file)), m_timer(ioc), m_signals(ioc, SIGHUP) {}

  void start() {
    m_stamp = stamp_of(m_file);
    poll();
    wait_signal();
  }
  void stop() {
    m_stopped = true;
    m_timer.cancel();
    m_signals.cancel();
  }

  void reload() {
    m_stamp = stamp_of(m_file);
    auto parsed = read_roster_file(m_file);
    if (!parsed) {
      log::warn("liste ignorée (" + parsed.error_text() + ")");
      return;
    }
    m_legion.apply_roster(std::move(parsed).value());
    log::info("liste des membres rechargée");
  }

private:
  void poll() {
    m_timer.expires_after(k_roster_poll);
    m_timer.async_wait([this](boost::system::error_code ec) {
      if (ec || m_stopped) return;
      if (!(stamp_of(m_file) == m_stamp)) reload();
      poll();
    });
  }
  void wait_signal() {
    m_signals.async_wait([this](boost::system::error_code ec, int) {
      if (ec || m_stopped) return;
      reload();
      wait_signal();
    });
  }

  legion& m_legion;
  fs::path m_file;
  net::steady_timer m_timer;
  net::signal_set m_signals;
  file_stamp m_stamp;
  bool m_stopped = false;
};

access_rules access_of(const config& cfg) {
  access_rules rules;
  rules.hosts = cfg.allowed_hosts;
  for (const auto& url : {cfg.discord.redirect_uri, cfg.browser_return}) {
    if (auto host = url_host(url); !host.empty()) rules.hosts.push_back(std::move(host));
  }
  rules.origins.insert(rules.origins.end(), cfg.allowed_origins.begin(), cfg.allowed_origins.end());
  return rules;
}

int serve(const config& cfg) {
  // Each connection holds a descriptor: take all the system grants, and keep the connection
  // cap under it so that accepting never runs out.
  const auto descriptors = raise_descriptor_limit();
  auto limits = cfg.limits;
  limits.max_connections =
      std::min(limits.max_connections, descriptors > 2 * k_reserved_descriptors
                                           ? descriptors - k_reserved_descriptors
                                           : descriptors / 2);
  std::set<net::ip::address> proxies;
  for (const auto& a : cfg.proxy_addresses)
    proxies.insert(net::ip::make_address(a));
  connection_gate gate(limits.max_connections, limits.max_connections_per_address, proxies);

  // Nothing is served from a file that is damaged or that the server cannot write: members
  // would see their edits refused, or worse, acknowledged and lost.
  if (auto ready = ready_to_serve(cfg.data_dir); !ready) {
    log::error(ready.error_text());
    return 1;
  }
  net::io_context ioc{1};
  // Taken before anything can announce the server: a stop asked for while it starts waits in
  // the set for the handler below instead of ending the process unclean.
  net::signal_set stop_signals(ioc, SIGINT, SIGTERM);
  store db(database_file(cfg.data_dir), ioc.get_executor());

  legion room(db, schedule(cfg.resets));
  room.load_roster();

  auto roster_file = cfg.roster_file;
  if (cfg.demo && roster_file.empty()) {
    // The demo roster lives as a file in the data folder so it can be edited live.
    roster_file = cfg.data_dir / "roster.json";
    if (!fs::exists(roster_file)) {
      std::ofstream(roster_file) << demo_roster_json();
    }
  }

  std::optional<demo> simulation;
  if (cfg.demo) simulation.emplace(ioc, room, std::random_device{}());
  std::optional<roster_watch> watch;
  if (!roster_file.empty()) {
    auto parsed = read_roster_file(roster_file);
    if (!parsed) {
      log::error(parsed.error_text());
      return 1;
    }
    // Nobody is let in nor told the server listens before the file's members are committed:
    // a sign-in in between would be refused. Only the store's answer runs meanwhile.
    bool in_place = false;
    room.apply_roster(std::move(parsed).value(), [&in_place] { in_place = true; });
    {
      const auto waiting = net::make_work_guard(ioc);
      while (!in_place && ioc.run_one() > 0) {
      }
    }
    // Letting go of the guard with nothing else queued stops the loop: ready it for run().
    ioc.restart();
    // The simulation starts once the roster is in place.
    if (simulation) {
      simulation->seed_progress();
      simulation->start();
    }
    watch.emplace(ioc, room, roster_file);
    watch->start();
  }

  page_set pages;
  if (!cfg.pages.empty()) pages = page_set(cfg.pages);
  const download_set downloads(cfg.downloads);
  sync_status roster_sync;

  sign_in finish(room, cfg.browser_return, cfg.desktop_return);
  std::unique_ptr<provider> auth;
  if (cfg.provider == "discord") {
    auto made =
        make_discord_provider(ioc, room, finish, cfg.discord, !roster_file.empty(), roster_sync);
    if (!made) {
      log::error(made.error_text());
      return 2;
    }
    auth = std::move(made).value();
  } else {
    auth = make_dev_provider(room, finish);
  }

  auto started = start_reminders(ioc, room, cfg.discord, cfg.reminders);
  if (!started) {
    log::error(started.error_text());
    return 2;
  }
  auto reminders = std::move(started).value();

  send_batch sends(ioc.get_executor());
  server_context ctx{room, pages, *auth,      limits,      access_of(cfg),
                     gate, sends, &downloads, &roster_sync};
  const auto address = net::ip::make_address(cfg.address);
  auto server =
      std::make_shared<listener>(ioc, net::ip::tcp::endpoint{address, cfg.port}, ctx, gate);
  server->run();

  const auto bound = server->local_endpoint();
  log::info("à l'écoute sur http://" + (address.is_v6() ? "[" + cfg.address + "]" : cfg.address) +
            ':' + std::to_string(bound.port()) + "/ (fournisseur " + cfg.provider +
            (cfg.demo ? ", démo" : "") + ", " + std::to_string(pages.size()) +
            " fichiers de pages, " + std::to_string(limits.max_connections) +
            " connexions au plus)");
  if (cfg.provider == "dev" && !address.is_loopback()) {
    log::warn("attention, le fournisseur dev laisse n'importe qui se connecter sous n'importe "
              "quel membre");
  }

  net::steady_timer grace(ioc);
  stop_signals.async_wait([&](boost::system::error_code ec, int) {
    if (ec) return;
    log::info("arrêt");
    server->stop();
    if (simulation) simulation->stop();
    if (watch) watch->stop();
    if (reminders) reminders->stop();
    room.close_all(k_close_going_away, "arrêt du serveur");
    grace.expires_after(k_shutdown_grace);
    grace.async_wait([&](boost::system::error_code) { ioc.stop(); });
  });

  ioc.run();
  return 0;
}

} // namespace

int run_server(const config& c) {
  try {
    return serve(c);
  } catch (const std::exception& e) {
    log::error(std::string("erreur au démarrage : ") + e.what());
    return 1;
  }
}

} // namespace tavrell
