/*
 * Turns a chat request into JSON by appending to a single json::Writer. Each write_json overload
 * emits one complete value, so a caller writes the key first and then calls the overload for what
 * belongs under it. The string-returning form reserves its buffer from a size estimate, then runs
 * the request overload, where the overrides decide which messages go out and the sources decide
 * whether each one is copied or written field by field.
 */
#include "dialects/chat/request_writer.hpp"

#include "types/overloaded.hpp"

namespace keelgard::dialects::chat {
namespace {

// Adds members to an object the caller has already opened. The values go out unescaped, so each
// text must itself be one valid JSON value. Nothing here filters keys: one that repeats a modelled
// field would appear twice in the object.
void write_extra(json::Writer& out, const ExtraFields& extra) {
  for (const auto& field : extra) out.key(field.key).raw(field.value.text);
}

void write_strings(json::Writer& out, const std::vector<std::string>& values) {
  out.begin_array();
  for (const auto& value : values) out.string(value);
  out.end_array();
}

std::size_t estimated_size(const ChatMessage& message) {
  // The sixteenth is slack that grows with the text, which escaping can lengthen: 1600 bytes of
  // text count as 64 + 1600 + 100 = 1764.
  std::size_t size = 64 + message.content.text_size() + message.content.text_size() / 16;
  // The 4 covers the two quotes, the colon and the comma around a member.
  for (const auto& field : message.extra) size += field.key.size() + field.value.text.size() + 4;
  return size;
}

// Room for the texts plus a generous allowance for keys and punctuation, so
// the output grows at most once or twice.
std::size_t estimated_size(const ChatCompletionRequest& request, const routing::BodyOverrides& overrides) {
  std::size_t size = 256 + request.model.size() + (overrides.model ? overrides.model->size() : 0);
  if (overrides.kept) {
    for (const std::size_t i : *overrides.kept) {
      // Skips out-of-range positions just as write_json does, so the estimate covers the same
      // messages.
      if (i < request.messages.size()) size += estimated_size(request.messages[i]);
    }
  } else {
    for (const auto& message : request.messages) size += estimated_size(message);
  }
  for (const auto& field : request.extra) size += field.key.size() + field.value.text.size() + 4;
  if (request.tools) {
    for (const auto& tool : *request.tools) size += 64 + tool.function.description.size() + tool.function.parameters.text.size();
  }
  return size;
}

}  // namespace

void write_json(json::Writer& out, const ImageUrl& image) {
  out.begin_object();
  out.key("url").string(image.url);
  if (image.detail) out.key("detail").string(*image.detail);
  out.end_object();
}

void write_json(json::Writer& out, const ContentPart& part) {
  out.begin_object();
  std::visit(types::Overloaded{
                 [&](const ContentPart::Text& text) { out.key("type").string("text").key("text").string(text.text); },
                 [&](const ContentPart::ImageUrl& image) {
                   out.key("type").string("image_url").key("image_url");
                   write_json(out, image.image_url);
                 },
             },
             part.value);
  out.end_object();
}

// Keeps the form the content was held in: a lone text part still goes out as an array of one, not
// as a plain string.
void write_json(json::Writer& out, const MessageContent& content) {
  std::visit(types::Overloaded{
                 [&](const MessageContent::Text& text) { out.string(text); },
                 [&](const MessageContent::Parts& parts) {
                   out.begin_array();
                   for (const auto& part : parts) write_json(out, part);
                   out.end_array();
                 },
             },
             content.value);
}

void write_json(json::Writer& out, const ToolCall& call) {
  out.begin_object();
  out.key("id").string(call.id);
  out.key("type").string(call.type);
  out.key("function").begin_object();
  out.key("name").string(call.function.name);
  // The arguments are a string even when they hold JSON, so {"a":1} is written as "{\"a\":1}".
  // Writing them raw would turn them into an object.
  out.key("arguments").string(call.function.arguments);
  out.end_object();
  out.end_object();
}

void write_json(json::Writer& out, const ChatMessage& message) {
  out.begin_object();
  out.key("role").string(role_name(message.role));
  out.key("content");
  write_json(out, message.content);
  if (message.name) out.key("name").string(*message.name);
  if (message.tool_call_id) out.key("tool_call_id").string(*message.tool_call_id);
  // Present but empty differs from absent: an empty list is written as [], an absent one leaves
  // out the key.
  if (message.tool_calls) {
    out.key("tool_calls").begin_array();
    for (const auto& call : *message.tool_calls) write_json(out, call);
    out.end_array();
  }
  write_extra(out, message.extra);
  out.end_object();
}

void write_json(json::Writer& out, const Tool& tool) {
  out.begin_object();
  out.key("type").string(tool.type);
  out.key("function").begin_object();
  out.key("name").string(tool.function.name);
  out.key("description").string(tool.function.description);
  // The schema is copied as JSON, not quoted. Its text must not be empty, since the key is already
  // written and would be left without a value.
  out.key("parameters").raw(tool.function.parameters.text);
  out.end_object();
  out.end_object();
}

void write_json(json::Writer& out, const ToolChoice& choice) {
  std::visit(types::Overloaded{
                 [&](const ToolChoice::Mode& mode) { out.string(mode); },
                 [&](const ToolChoice::Object& object) {
                   out.begin_object();
                   out.key("type").string(object.type);
                   out.key("function").begin_object().key("name").string(object.function.name).end_object();
                   out.end_object();
                 },
             },
             choice.value);
}

void write_json(json::Writer& out, const StreamOptions& options) {
  out.begin_object().key("include_usage").boolean(options.include_usage).end_object();
}

void write_json(json::Writer& out, const ChatCompletionRequest& request) { write_json(out, request, {}); }

void write_json(json::Writer& out, const ChatCompletionRequest& request, const routing::BodyOverrides& overrides,
                StreamUsage stream_usage, const MessageSources* sources) {
  // Sources of another request (or of none) are not used at all.
  if (sources && sources->messages.size() != request.messages.size()) sources = nullptr;
  // Writes message i, which must be in range; both loops below ensure that. An empty view from the
  // sources means this message has no copy to use, so it is written from the model instead. The
  // views must still be valid during this call.
  const auto write_message = [&](std::size_t i) {
    if (sources) {
      if (const std::string_view as_sent = sources->message(i); !as_sent.empty()) {
        out.raw(as_sent);
        return;
      }
    }
    write_json(out, request.messages[i]);
  };
  out.begin_object();
  out.key("model").string(overrides.model ? std::string_view(*overrides.model) : std::string_view(request.model));
  out.key("messages").begin_array();
  // An empty kept list is not the same as none: it gives "messages":[], while no list writes every
  // message. With three messages, kept positions 0, 2 and 7 write the first and third and drop the
  // 7.
  if (overrides.kept) {
    for (const std::size_t i : *overrides.kept) {
      if (i < request.messages.size()) write_message(i);
    }
  } else {
    for (std::size_t i = 0; i < request.messages.size(); ++i) write_message(i);
  }
  out.end_array();
  if (request.temperature) out.key("temperature").float32(*request.temperature);
  if (request.top_p) out.key("top_p").float32(*request.top_p);
  if (request.max_tokens) out.key("max_tokens").uint(*request.max_tokens);
  if (request.stream) out.key("stream").boolean(*request.stream);
  // The request's own options win even when include_usage is false. The added ones do not depend
  // on request.stream, so the caller must pass asked only for a call that streams.
  if (request.stream_options) {
    out.key("stream_options");
    write_json(out, *request.stream_options);
  } else if (stream_usage == StreamUsage::asked) {
    out.key("stream_options");
    write_json(out, StreamOptions{.include_usage = true});
  }
  if (request.tools) {
    out.key("tools").begin_array();
    for (const auto& tool : *request.tools) write_json(out, tool);
    out.end_array();
  }
  if (request.tool_choice) {
    out.key("tool_choice");
    write_json(out, *request.tool_choice);
  }
  if (request.stop) {
    out.key("stop");
    write_strings(out, *request.stop);
  }
  write_extra(out, request.extra);
  out.end_object();
}

std::string to_json(const ChatCompletionRequest& request) { return to_json(request, {}); }

std::string to_json(const ChatCompletionRequest& request, const routing::BodyOverrides& overrides,
                    StreamUsage stream_usage, const MessageSources* sources) {
  std::string text;
  // Only a reservation: a low estimate costs a reallocation, never output.
  text.reserve(estimated_size(request, overrides));
  json::Writer out(text);
  write_json(out, request, overrides, stream_usage, sources);
  return text;
}

}  // namespace keelgard::dialects::chat
