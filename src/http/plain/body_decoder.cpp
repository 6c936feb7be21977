/*
 * Turns the bytes that follow an answer's head into body bytes, without touching a socket. A
 * decoder is made with one of four framings, and each decode call applies that framing to the
 * bytes given, returning how many it took so that the caller can drop them and offer the rest
 * again. Once the body is done or a fault is set, further calls change nothing. Chunked framing
 * goes through Beast's parser, and the place where it stopped decides the wording of a fault.
 */
#include "http/plain/body_decoder.hpp"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/asio/buffer.hpp>

#include <algorithm>
#include <charconv>

#include "text/ascii.hpp"

namespace keelgard::http::plain {

namespace beast_http = boost::beast::http;
using boost::beast::error_code;

// Beast's response parser, primed with a head of nothing but the chunked
// coding: the real head was read and judged already, so only the chunk
// framing is left to it. Chunk data goes to the caller's buffer as it comes.
class ChunkedParser final : public beast_http::basic_parser<false> {
 public:
  ChunkedParser() {
    // Beast's parser has a body limit by default, which a long answer would run into.
    body_limit(boost::none);
    // Lets one put go through as many chunks as the bytes hold instead of stopping after one
    // element.
    eager(true);
    error_code ec;
    constexpr std::string_view kFramingHead = "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n";
    put(boost::asio::buffer(kFramingHead.data(), kFramingHead.size()), ec);
  }

  // An incomplete chunk header is not taken: "5\r" yields 0 with need_more, and must be offered
  // again with more bytes behind it.
  std::size_t decode(std::string_view bytes, std::string& out, error_code& ec) {
    out_ = &out;
    const std::size_t taken = put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    out_ = nullptr;
    return taken;
  }

  // A chunk's data has just ended: its CRLF comes next.
  bool after_data() const { return after_data_; }

 private:
  using View = boost::beast::string_view;

  void on_request_impl(beast_http::verb, View, View, int, error_code&) override {}
  void on_response_impl(int, View, int, error_code&) override {}
  void on_field_impl(beast_http::field, View, View, error_code&) override {}
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(View body, error_code&) override { return take(body); }
  void on_chunk_header_impl(std::uint64_t, View, error_code&) override { after_data_ = false; }
  std::size_t on_chunk_body_impl(std::uint64_t remain, View body, error_code&) override {
    // `remain` counts what is left of the chunk, this piece included. A chunk of 10 arriving as 4
    // and 6 gives 10 against 4, then 6 against 6, which is its end.
    after_data_ = remain == body.size();
    return take(body);
  }
  void on_finish_impl(error_code&) override {}

  std::size_t take(View body) {
    if (out_ != nullptr) out_->append(body.data(), body.size());
    return body.size();
  }

  std::string* out_ = nullptr;
  bool after_data_ = false;
};

namespace {

AnswerFault body_fault(std::string detail) { return AnswerFault{FaultKind::body, std::move(detail)}; }

// curl's words for a broken chunk framing, told from the bytes where the
// chunk parser stopped: a chunk's data not followed by its CRLF, a size of
// more hexadecimal digits than fit, or no size at all.
AnswerFault chunk_fault(std::string_view rest, bool after_data) {
  // Sixteen hexadecimal digits make 64 bits, the most a chunk size can hold here.
  constexpr std::size_t kMostHexDigits = 16;
  if (after_data) {
    if (!rest.starts_with("\r\n")) return body_fault("Malformed encoding found in chunked-encoding");
    // The parser reads this CRLF together with the next chunk's header, so it is still in front of
    // the size when that header fails.
    rest.remove_prefix(2);
  }
  const auto digits = rest.find_first_not_of("0123456789abcdefABCDEF");
  if ((digits == std::string_view::npos ? rest.size() : digits) > kMostHexDigits)
    return body_fault("Too long hexadecimal number in chunked-encoding");
  return body_fault("Illegal or missing hexadecimal sequence in chunked-encoding");
}

// The codings of a Transfer-Encoding value, the last one named.
std::string_view last_coding(std::string_view value) {
  // For "gzip, chunked" this gives "chunked", the outermost coding and so the one that frames the
  // body.
  const auto comma = value.rfind(',');
  return text::trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
}

// The leading decimal digits of a Content-Length value, as curl reads it.
std::optional<std::uint64_t> content_length(std::string_view value) {
  value = text::trim(value);
  std::uint64_t length = 0;
  // Parsing stops at the first character that is no digit, so "12, 12" reads as 12. An empty
  // value, "-5" or a number past 64 bits gives nothing.
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (ec != std::errc{} || end == value.data()) return std::nullopt;
  return length;
}

}  // namespace

std::optional<BodyDecoder> BodyDecoder::for_answer(unsigned status, const Headers& headers, bool answer_without_body,
                                                   AnswerFault& fault) {
  // Tested before the headers, because a 304 or an answer to HEAD may announce a length that no
  // body follows.
  if (answer_without_body || status == 204 || status == 304) return BodyDecoder(Framing::none);
  std::optional<std::string_view> coding;
  std::optional<std::string_view> length;
  for (const auto& header : headers) {
    // Names are compared exactly, so they must come in lower case. A later header of the same name
    // replaces an earlier one.
    if (header.name == "transfer-encoding") coding = last_coding(header.value);
    else if (header.name == "content-length") length = header.value;
  }
  // A transfer coding outranks Content-Length, which is then not even parsed, so a bad one beside
  // it is no fault.
  if (coding) {
    return BodyDecoder(text::equals_ignoring_ascii_case(*coding, "chunked") ? Framing::chunked : Framing::until_close);
  }
  if (!length) return BodyDecoder(Framing::until_close);
  const auto value = content_length(*length);
  if (!value) {
    fault = AnswerFault{FaultKind::weird_head, "Invalid Content-Length: value"};
    return std::nullopt;
  }
  return BodyDecoder(Framing::length, *value);
}

BodyDecoder::BodyDecoder(Framing framing, std::uint64_t length) : framing_(framing), length_(length) {
  // With no byte to wait for, the body is done from the start; decode would otherwise need a call
  // that may never come.
  done_ = framing == Framing::none || (framing == Framing::length && length == 0);
  if (framing == Framing::chunked) chunked_ = std::make_unique<ChunkedParser>();
}

// Defaulted here and not in the header, because unique_ptr needs the complete ChunkedParser to
// destroy it.
BodyDecoder::BodyDecoder(BodyDecoder&&) noexcept = default;
BodyDecoder& BodyDecoder::operator=(BodyDecoder&&) noexcept = default;
BodyDecoder::~BodyDecoder() = default;

std::optional<std::uint64_t> BodyDecoder::announced() const {
  if (framing_ == Framing::length) return length_;
  return std::nullopt;
}

std::size_t BodyDecoder::decode(std::string_view bytes, std::string& out) {
  if (done_ || fault_) return 0;
  const std::size_t before = out.size();
  std::size_t taken = 0;
  switch (framing_) {
    case Framing::none: break;
    case Framing::length:
      // With a length of 10, 8 received and 5 offered, 2 are taken and 3 stay with the caller.
      taken = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), length_ - received_));
      out.append(bytes.substr(0, taken));
      done_ = received_ + taken == length_;
      break;
    case Framing::until_close:
      taken = bytes.size();
      out.append(bytes);
      break;
    case Framing::chunked: {
      error_code ec;
      taken = chunked_->decode(bytes, out, ec);
      // need_more only means that the framing goes on in later bytes. Body bytes decoded before a
      // real fault stay in `out`.
      if (ec && ec != beast_http::error::need_more) fault_ = chunk_fault(bytes.substr(taken), chunked_->after_data());
      done_ = !fault_ && chunked_->is_done();
      break;
    }
  }
  // Counts body bytes, not framing: "5\r\nhello" takes 8 and adds 5.
  received_ += out.size() - before;
  return taken;
}

void BodyDecoder::end_of_stream() {
  if (done_ || fault_) return;
  if (framing_ == Framing::until_close) {
    done_ = true;
  } else if (framing_ == Framing::length) {
    fault_ = body_fault("transfer closed with " + std::to_string(length_ - received_) + " bytes remaining to read");
  } else {
    // Only chunked framing gets here, since a body of none is done from construction.
    fault_ = body_fault("transfer closed with outstanding read data remaining");
  }
}

}  // namespace keelgard::http::plain
