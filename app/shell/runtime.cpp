#include "shell/runtime.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace tarvik::shell {
namespace {

constexpr int kMaxWorkers = 64;

using Task = std::function<void()>;

gboolean run_on_main(gpointer data) {
  auto* task = static_cast<Task*>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<Task*>(data); }

void run_on_worker(gpointer data, gpointer) {
  auto* task = static_cast<Task*>(data);
  (*task)();
  delete task;
}

GThreadPool* pool() {
  static GThreadPool* p = [] {
    GError* error = nullptr;
    GThreadPool* made = g_thread_pool_new(run_on_worker, nullptr, kMaxWorkers, FALSE, &error);
    if (!made) {
      std::fprintf(stderr, "failed to start the worker pool: %s\n", error ? error->message : "unknown error");
      std::abort();
    }
    return made;
  }();
  return p;
}

}  // namespace

void post_to_main(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_on_main, new Task(std::move(fn)), delete_task);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void spawn_blocking(std::function<void()> fn) {
  GError* error = nullptr;
  if (!g_thread_pool_push(pool(), new Task(std::move(fn)), &error)) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", error ? error->message : "unknown error");
    std::abort();
  }
}

}  // namespace tarvik::shell
