#pragma once
// The --json output of tlm: one object on stdout per run, success or failure. Every object
// begins with "schemaVersion" (kJsonSchemaVersion: raised when a member changes meaning or goes
// away; new members may be added without it), "command", "ok" and "exitStatus". The members of
// each command are described in the man page tlm(1).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tlm::cli {

inline constexpr int kJsonSchemaVersion = 1;

// `text` as a JSON string, quotes included. Text is UTF-8 inside the program; a byte sequence
// that is not (a name the file system gave) is passed through as it is.
std::string JsonString(std::string_view text);

// Members of one object, written in the order they are added.
class JsonObject {
 public:
  JsonObject& Text(std::string_view key, std::string_view value);
  JsonObject& Number(std::string_view key, uint64_t value);
  JsonObject& Bool(std::string_view key, bool value);
  JsonObject& Null(std::string_view key);
  // A value already written as JSON (an object, an array).
  JsonObject& Raw(std::string_view key, std::string_view json);
  std::string Str() const { return "{" + m_members + "}"; }

 private:
  JsonObject& Member(std::string_view key, std::string_view json);
  std::string m_members;
};

// The items (each already JSON) as an array.
std::string JsonArray(const std::vector<std::string>& items);
// Texts as an array of strings.
std::string JsonTextArray(const std::vector<std::string>& texts);

// The head every object begins with.
JsonObject JsonHead(std::string_view command, int exitStatus);

// Writes `object` and a line end to stdout.
void PrintJson(const JsonObject& object);
// The object of a run that failed before it had results: the head, "error" (the last message
// shown, if any) and "messages" (all of them).
void PrintJsonFailure(std::string_view command, int exitStatus,
                      const std::vector<std::string>& messages);

}  // namespace tlm::cli
