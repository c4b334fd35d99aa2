// The maker's web service: the release list, the download page, the hosts a download may
// come from and the feedback addresses. Their values are build settings; a test driver may
// put all of them on one loopback origin with its own certificate authority.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::app {

struct ServiceEndpoints {
  std::vector<std::string> release_lists;  // tried in order
  std::string download_page;
  std::vector<std::string> allowed_hosts;  // lower case
  std::vector<std::string> feedback;       // tried in order
  std::string origin;                      // the Origin header of a feedback delivery
  std::string source;                      // the feedback record's `source`
  std::optional<std::string> cacert;       // curl's --cacert, tests only
};

ServiceEndpoints service_endpoints();

// Every address on `origin` (an https origin), with curl trusting `cacert`.
void set_service_origin_for_test_driver(const std::string& origin, std::optional<std::string> cacert);

// curl's arguments for one request to the service: "-fsS" "--proto" "=https" "--max-time"
// `max_time`, then the test's --cacert; the caller adds its own and "--" with the address.
std::vector<std::string> service_curl_argv(const ServiceEndpoints& endpoints, std::string_view max_time);

}  // namespace tarvik::app
