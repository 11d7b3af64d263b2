/*
 * Lays out a small tree of pages in the temporary folder, loads it into a page_set and checks
 * which file a request target gives and how that file is described. The fixture rebuilds the tree
 * before each of its tests and deletes it afterwards; the last test needs no files.
 */
#include "net/page_set.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace tavrell {
namespace {

namespace fs = std::filesystem;

class page_set_test : public ::testing::Test {
protected:
  void SetUp() override {
    m_root = fs::temp_directory_path() / ("tavrell-pages-" + std::to_string(::getpid()));
    fs::remove_all(m_root);
    fs::create_directories(m_root / "assets");
    fs::create_directories(m_root / "guide");
    fs::create_directories(m_root / "fonts");
    write("index.html", "<!doctype html>entry");
    write("about.html", "<!doctype html>about");
    write("guide/index.html", "<!doctype html>guide");
    write("assets/app-1a2b.js", "export {}");
    // The length is given because the bytes hold a NUL: a plain literal would end after wOF2.
    write("fonts/cinzel.woff2", std::string("wOF2\0\1", 6));
    write("logo.bin", std::string("\x89PNG\r\n\x1a\n", 8) + "data");
    write("notes.txt", "hello");
    // This folder lies outside the root and is linked from within it, so /linked/key.txt leads out
    // without any dots and must still give the entry page.
    fs::create_directories(m_root.parent_path() / "tavrell-secret");
    std::ofstream(m_root.parent_path() / "tavrell-secret/key.txt") << "secret";
    fs::create_directory_symlink(m_root.parent_path() / "tavrell-secret", m_root / "linked");
  }
  void TearDown() override {
    fs::remove_all(m_root);
    // remove_all deletes the link itself, not what it points to, so the folder outside needs its
    // own removal.
    fs::remove_all(m_root.parent_path() / "tavrell-secret");
  }
  void write(const std::string& name, const std::string& body) {
    std::ofstream(m_root / name, std::ios::binary) << body;
  }
  fs::path m_root;
};

TEST_F(page_set_test, paths_resolve_to_the_file_then_html_then_folder_index_then_the_entry_page) {
  const page_set pages(m_root);
  // No file is called about, so about.html answers; guide is a folder, so its index does. %61 is
  // an encoded a, and the query and fragment play no part in the lookup.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "<!doctype html>entry"},
      {"/index.html", "<!doctype html>entry"},
      {"/about", "<!doctype html>about"},
      {"/guide", "<!doctype html>guide"},
      {"/assets/app-1a2b.js?v=2#x", "export {}"},
      {"/assets/missing.js", "<!doctype html>entry"},
      {"/%61bout", "<!doctype html>about"},
      {"/../../etc/passwd", "<!doctype html>entry"},
      {"/linked/key.txt", "<!doctype html>entry"},
  };
  for (const auto& [target, body] : cases) {
    const auto* f = pages.resolve(target);
    ASSERT_NE(f, nullptr) << target;
    EXPECT_EQ(f->body, body) << target;
  }
}

TEST_F(page_set_test, content_types_come_from_the_signature_first_then_the_extension) {
  const page_set pages(m_root);
  EXPECT_EQ(pages.resolve("/fonts/cinzel.woff2")->content_type, "font/woff2");
  EXPECT_EQ(pages.resolve("/logo.bin")->content_type, "image/png");
  EXPECT_EQ(pages.resolve("/notes.txt")->content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(pages.resolve("/assets/app-1a2b.js")->content_type, "text/javascript; charset=utf-8");
  EXPECT_TRUE(pages.resolve("/about")->html);
  EXPECT_FALSE(pages.resolve("/notes.txt")->html);
  EXPECT_TRUE(pages.resolve("/assets/app-1a2b.js")->immutable);
  EXPECT_EQ(content_type_for("/x.wasm", "abc"), "application/octet-stream");
}

TEST(page_set, an_empty_set_resolves_nothing) {
  const page_set pages;
  EXPECT_EQ(pages.resolve("/"), nullptr);
}

} // namespace
} // namespace tavrell
