// Where Boost's assertions land in builds without NDEBUG (the test and fuzz
// builds): a failed one aborts with the usual message, except for one that
// is known to be wrong in the Boost of Debian 12.
#include <boost/assert.hpp>
#include <boost/version.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Beast before Boost 1.86 asserts that a final chunk being re-parsed has at
// least five bytes, but "0\r\n" plus one more byte of trailer is only four
// when a client sends the body a little at a time. The code after the
// assertion handles four bytes correctly (it asks for more data), and
// release builds never check it; later Boost relaxed the assertion.
bool is_known_false_alarm(const char* expression, const char* file) {
#if BOOST_VERSION < 108600
  const char* const kParser = "beast/http/impl/basic_parser.ipp";
  const std::size_t file_length = std::strlen(file);
  const std::size_t parser_length = std::strlen(kParser);
  return std::strcmp(expression, "n >= 5") == 0 && file_length >= parser_length &&
         std::strcmp(file + file_length - parser_length, kParser) == 0;
#else
  (void)expression;
  (void)file;
  return false;
#endif
}

}  // namespace

namespace boost {

void assertion_failed(const char* expression, const char* function, const char* file, long line) {
  if (is_known_false_alarm(expression, file)) return;
  std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed.\n", file, line, function, expression);
  std::abort();
}

void assertion_failed_msg(const char* expression, const char* message, const char* function, const char* file,
                          long line) {
  std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed: %s\n", file, line, function, expression, message);
  std::abort();
}

}  // namespace boost
