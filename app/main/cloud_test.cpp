#include "main/cloud.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "main/utilities.h"

namespace tarvik::app {
namespace {

namespace fs = std::filesystem;

// A home of its own for the test process (each test runs in its own process).
fs::path fresh_home(const char* tag) {
  fs::path home = fs::temp_directory_path() / (std::string("tarvik-cloud-") + tag + "-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  return home;
}

JsonValue parse(const std::string& text) {
  auto v = json_parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : JsonValue();
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Connections, RemovingMovesTheLastEntryIntoItsPlace) {
  JsonValue c = parse(R"({"google":1,"dropbox":2,"box":3,"onedrive":4})");
  EXPECT_TRUE(swap_remove_member(c, "dropbox"));
  EXPECT_EQ(c.serialize(), R"({"google":1,"onedrive":4,"box":3})");
  EXPECT_TRUE(swap_remove_member(c, "box"));
  EXPECT_EQ(c.serialize(), R"({"google":1,"onedrive":4})");
  EXPECT_FALSE(swap_remove_member(c, "box"));
  EXPECT_EQ(c.serialize(), R"({"google":1,"onedrive":4})");
}

TEST(Detection, ProvidersLabelsRootsAndOrder) {
  fs::path home = fresh_home("detect");
  fs::path storage = home / "Library" / "CloudStorage";
  fs::create_directories(storage / "GoogleDrive-a@b.c (1)" / "My Drive" / "x");
  fs::create_directories(storage / "GoogleDrive-x@y.z" / "one");
  fs::create_directories(storage / "GoogleDrive-x@y.z" / "two");
  fs::create_directories(storage / "Dropbox");
  fs::create_directories(storage / "Dropbox-Team");
  fs::create_directories(storage / "OneDrive-Personal");
  fs::create_directories(storage / "OneDrive-SharedLibraries-Org");
  fs::create_directories(home / "Google Drive");

  auto google = detect_cloud_folders("google");
  ASSERT_EQ(google.size(), 3u);
  // Not archived and fuller first; the archived folder last.
  EXPECT_EQ(google[0].label, "x@y.z");
  EXPECT_EQ(google[0].itemCount, 2u);
  EXPECT_EQ(google[1].label, "Google Drive");
  EXPECT_EQ(google[1].rootFolder, (home / "Google Drive").string());
  EXPECT_EQ(google[2].label, "a@b.c (1)");
  EXPECT_EQ(google[2].email, "a@b.c");
  EXPECT_TRUE(google[2].isArchived);
  EXPECT_EQ(google[2].rootFolder, (storage / "GoogleDrive-a@b.c (1)" / "My Drive").string());
  EXPECT_EQ(google[2].tarvikFolder, (storage / "GoogleDrive-a@b.c (1)" / "My Drive" / "Tarvik").string());

  auto dropbox = detect_cloud_folders("dropbox");
  ASSERT_EQ(dropbox.size(), 2u);
  std::set<std::pair<std::string, std::string>> labels;
  for (const auto& a : dropbox) labels.insert({a.label, a.email});
  EXPECT_EQ(labels, (std::set<std::pair<std::string, std::string>>{{"Dropbox", ""}, {"Team", "Team"}}));

  auto onedrive = detect_cloud_folders("onedrive");
  ASSERT_EQ(onedrive.size(), 1u);
  EXPECT_EQ(onedrive[0].label, "Personal");
  EXPECT_TRUE(detect_cloud_folders("box").empty());

  // The profile's e-mail, in another letter case, puts its folder first, archived or not.
  fs::create_directories(home / "data" / "app.tarvik");
  std::ofstream(home / "data" / "app.tarvik" / "account-profile.json") << R"({"email":"A@B.C"})";
  EXPECT_EQ(detect_cloud_folders("google")[0].email, "a@b.c");
}

TEST(Connections, ConcurrentChangesAreAllKept) {
  fs::path home = fresh_home("threads");
  fs::path storage = home / "Library" / "CloudStorage";
  for (const char* name : {"GoogleDrive-g@x.y", "Dropbox-d", "Box", "OneDrive-o"})
    fs::create_directories(storage / name);
  for (const char* p : {"box", "onedrive"}) connect_cloud_account(p, detect_cloud_folders(p).front());
  std::vector<std::thread> threads;
  for (int i = 0; i < 40; ++i) {
    threads.emplace_back([i] {
      const char* p = (i % 4 == 0) ? "google" : (i % 4 == 1) ? "dropbox" : (i % 4 == 2) ? "box" : "onedrive";
      std::string provider = p;
      if (provider == "google" || provider == "dropbox") {
        connect_cloud_account(provider, detect_cloud_folders(provider).front());
      } else {
        CallArgs args;
        args.json = JsonValue::object();
        args.json.append("provider", provider);
        (void)cloud_disconnect_command(CommandContext{}, args);
      }
    });
  }
  for (auto& t : threads) t.join();
  JsonValue c = parse(read_all(home / "data" / "app.tarvik" / "cloud-connections.json"));
  ASSERT_TRUE(c.is_object());
  std::set<std::string> keys;
  for (const auto& m : c.members()) keys.insert(m.first);
  EXPECT_EQ(keys, (std::set<std::string>{"google", "dropbox"}));
  EXPECT_EQ(fs::status(home / "data" / "app.tarvik" / "cloud-connections.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace tarvik::app
