/*
 * Keeps the addresses of the web service in one mutex-guarded state, filled from build settings on
 * first use. service_endpoints hands out a copy, so a caller holds a consistent set even if a test
 * driver moves the service afterwards. service_curl_argv turns such a copy into the start of a
 * curl command line.
 */
#include "main/service.h"

#include <mutex>

#include "main/service_hosts.h"

namespace tarvik::app {
namespace {

ServiceEndpoints built_endpoints() {
  const std::string product = TARVIK_SERVICE_PRODUCT_HOST;
  const std::string brand = TARVIK_SERVICE_BRAND_HOST;
  ServiceEndpoints e;
  e.release_lists = {"https://" + product + "/pdf/api/desktop/releases.json",
                     "https://" + product + "/api/desktop/releases.json"};
  e.download_page = "https://" + product + "/pdf/download/";
  e.allowed_hosts = {product, "www." + product, TARVIK_SERVICE_DOWNLOADS_HOST, brand, "www." + brand};
  e.feedback = {TARVIK_SERVICE_FEEDBACK_URL_1, TARVIK_SERVICE_FEEDBACK_URL_2, TARVIK_SERVICE_FEEDBACK_URL_3};
  e.origin = TARVIK_SERVICE_FEEDBACK_ORIGIN;
  e.source = TARVIK_SERVICE_FEEDBACK_SOURCE;
  return e;
}

struct State {
  std::mutex mutex;
  ServiceEndpoints endpoints = built_endpoints();
};

State& state() {
  static State s;
  return s;
}

// The path of an address ("https://host/a/b" gives "/a/b").
std::string path_of(const std::string& address) {
  // The search for the path starts behind "://", so the scheme's own slashes do not count. An
  // address with no slash after the host gives "/", as does text without a scheme.
  size_t scheme = address.find("://");
  size_t slash = scheme == std::string::npos ? std::string::npos : address.find('/', scheme + 3);
  return slash == std::string::npos ? "/" : address.substr(slash);
}

}  // namespace

ServiceEndpoints service_endpoints() {
  std::lock_guard lock(state().mutex);
  return state().endpoints;
}

void set_service_origin_for_test_driver(const std::string& origin, std::optional<std::string> cacert) {
  std::lock_guard lock(state().mutex);
  // Paths are kept and only the part before them changes; `source` is the one field left as it
  // was.
  ServiceEndpoints& e = state().endpoints;
  for (auto& a : e.release_lists) a = origin + path_of(a);
  e.download_page = origin + path_of(e.download_page);
  for (auto& a : e.feedback) a = origin + path_of(a);
  // The origin's host, without its port.
  std::string host = origin.substr(origin.find("://") + 3);
  // Cuts at the last colon unless a "]" follows it: "[::1]:8443" becomes "[::1]", while "[::1]"
  // without a port stays whole.
  if (size_t colon = host.rfind(':'); colon != std::string::npos && host.find(']', colon) == std::string::npos)
    host.resize(colon);
  e.allowed_hosts = {host};
  e.origin = origin;
  e.cacert = std::move(cacert);
}

std::vector<std::string> service_curl_argv(const ServiceEndpoints& endpoints, std::string_view max_time) {
  std::vector<std::string> argv = {"curl", "-fsS", "--proto", "=https", "--max-time", std::string(max_time)};
  if (endpoints.cacert) argv.insert(argv.end(), {"--cacert", *endpoints.cacert});
  return argv;
}

}  // namespace tarvik::app
