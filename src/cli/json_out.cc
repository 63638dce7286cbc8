/*
 * Builds JSON directly as text, with no tree of values behind it. An object grows as one string of
 * members, each value being turned into JSON before it is appended, and finished objects and
 * arrays are nested as raw text. The print functions write one object and a line end to standard
 * output.
 */
#include "cli/json_out.h"

#include <cstdio>

namespace tlm::cli {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  // Taken as unsigned, bytes from 0x80 up are not mistaken for control characters, so UTF-8 text
  // passes unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// `json` must be complete JSON already; only the key is escaped here. A repeated key is appended
// again, not replaced.
JsonObject& JsonObject::Member(std::string_view key, std::string_view json) {
  if (!m_members.empty()) m_members += ", ";
  m_members += JsonString(key);
  m_members += ": ";
  m_members += json;
  return *this;
}

JsonObject& JsonObject::Text(std::string_view key, std::string_view value) {
  return Member(key, JsonString(value));
}

JsonObject& JsonObject::Number(std::string_view key, uint64_t value) {
  return Member(key, std::to_string(value));
}

JsonObject& JsonObject::Bool(std::string_view key, bool value) {
  return Member(key, value ? "true" : "false");
}

JsonObject& JsonObject::Null(std::string_view key) {
  return Member(key, "null");
}

JsonObject& JsonObject::Raw(std::string_view key, std::string_view json) {
  return Member(key, json);
}

std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out + "]";
}

std::string JsonTextArray(const std::vector<std::string>& texts) {
  std::vector<std::string> items;
  items.reserve(texts.size());
  for (const auto& text : texts) items.push_back(JsonString(text));
  return JsonArray(items);
}

JsonObject JsonHead(std::string_view command, int exitStatus) {
  JsonObject head;
  head.Number("schemaVersion", kJsonSchemaVersion)
      .Text("command", command)
      .Bool("ok", exitStatus == 0)
      .Number("exitStatus", static_cast<uint64_t>(exitStatus));
  return head;
}

void PrintJson(const JsonObject& object) {
  std::fputs(object.Str().c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void PrintJsonFailure(std::string_view command, int exitStatus,
                      const std::vector<std::string>& messages) {
  JsonObject o = JsonHead(command, exitStatus);
  // The last message serves as the error; without messages the key is left out.
  if (!messages.empty()) o.Text("error", messages.back());
  PrintJson(o.Raw("messages", JsonTextArray(messages)));
}

}  // namespace tlm::cli
