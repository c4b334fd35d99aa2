/*
 * Checks the parts that need no running server: display names, the two listing readers, the lsof
 * port reader, the JSON text and the memory figure. Inputs are literals, except for the memory
 * test, which reads the machine's own /proc/meminfo.
 */
#include "main/local_models.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace tarvik::app {
namespace {

TEST(LocalModels, DisplayNames) {
  EXPECT_EQ(model_display_name("/m/Qwen3-8B.gguf"), "Qwen3-8B");
  EXPECT_EQ(model_display_name("C:\\m\\x.GGUF"), "x");
  EXPECT_EQ(model_display_name("llama3:8b"), "llama3:8b");
  // The last two cases would leave an empty name, so the id comes back whole.
  EXPECT_EQ(model_display_name("/m/"), "/m/");
  EXPECT_EQ(model_display_name(".gguf"), ".gguf");
}

TEST(LocalModels, OpenAiListing) {
  auto models = read_openai_models(
      R"({"data":[{"id":"/m/x.gguf"},{"id":"foo:cloud"},{"id":"https://x"},{"id":"htt"},{"id":"http"},{"name":" n "},{"id":7},"s",{"id":"  "}]})",
      8080);
  // Three of nine entries survive; the number, the bare string and the blank id are skipped
  // without ending the loop.
  ASSERT_EQ(models.size(), 3u);
  EXPECT_EQ(models[0].id, "/m/x.gguf");
  EXPECT_EQ(models[0].name, "x");
  EXPECT_EQ(models[1].id, "htt");  // shorter than 4 characters is kept
  EXPECT_EQ(models[2].id, "n");
  EXPECT_EQ(models[2].protocol, "openai");
  EXPECT_TRUE(read_openai_models("[1]", 8080).empty());
  EXPECT_TRUE(read_openai_models(R"({"data":{}})", 8080).empty());
}

TEST(LocalModels, OllamaListing) {
  auto models =
      read_ollama_models(R"({"models":[{"name":"llama3:8b"},{"name":"big:cloud"},{"model":"x"},{"name":""}]})", 11434);
  // The entry with only a "model" key is dropped, as this reader looks at "name" alone.
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].id, "llama3:8b");
  EXPECT_EQ(models[0].port, 11434);
  EXPECT_EQ(models[0].protocol, "ollama");
}

TEST(LocalModels, LsofPorts) {
  std::vector<uint16_t> ports{11434, 11435};
  add_lsof_ports("p123\nf7\nn127.0.0.1:11500\nn[::1]:+11501\nn*:11434\nn127.0.0.1:70000\nn127.0.0.1:x1\nn:12 \n",
                 ports);
  // 11434 is not added twice, 70000 and "x1" are refused, and the space after 12 is trimmed.
  EXPECT_EQ(ports, (std::vector<uint16_t>{11434, 11435, 11500, 11501, 12}));
}

TEST(LocalModels, ModelsJsonKeyOrder) {
  LocalServer server{"http://127.0.0.1:8080", "openai", 8080, {{"/m/x.gguf", "x", 8080, "openai"}}};
  // Compared as text, so a changed key order fails too.
  EXPECT_EQ(
      server.models_json(),
      R"({"models":[{"id":"/m/x.gguf","name":"x","port":8080,"protocol":"openai"}],"protocol":"openai","port":8080,"managedAvailable":true})");
}

TEST(LocalModels, MemoryFromMeminfo) {
  std::ifstream in("/proc/meminfo");
  std::string key;
  unsigned long long kib = 0;
  in >> key >> kib;
  ASSERT_EQ(key, "MemTotal:");
  // Repeats the round-up formula, so both must change together.
  EXPECT_EQ(system_memory_gb(), (kib + 1048575) / 1048576);
}

}  // namespace
}  // namespace tarvik::app
