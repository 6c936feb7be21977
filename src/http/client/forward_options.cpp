#include "http/client/forward_options.hpp"

#include <string>

namespace keelgard::http {
namespace {

// Methods whose request carries a body by its meaning: without one they
// still say so, with "Content-Length: 0".
bool carries_body(std::string_view method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

}  // namespace

bool set_forward_options(CURL* easy, std::string_view method, const BodySource* upload) {
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
  const std::string verb(method);
  if (upload != nullptr || carries_body(method)) {
    // curl's POST mode sends whatever body it has under any verb; an
    // unknown length makes it send the body chunked (HTTP/1.1).
    set(CURLOPT_POST, 1L);
    if (upload == nullptr) {
      set(CURLOPT_POSTFIELDS, "");
      set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    } else {
      const auto length = upload->length();
      set(CURLOPT_POSTFIELDSIZE_LARGE, length ? static_cast<curl_off_t>(*length) : curl_off_t{-1});
    }
    if (method != "POST") set(CURLOPT_CUSTOMREQUEST, verb.c_str());
  } else if (method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);  // the answer's head announces a body that never comes
  } else {
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_CUSTOMREQUEST, verb.c_str());
  }
  return ok;
}

}  // namespace keelgard::http
