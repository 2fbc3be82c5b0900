/*
 * Turns the command line into a FlagParse: which flags are set, or why the program should not run.
 * parseFlags() takes the arguments from left to right, strips the dashes, splits at the first "="
 * and writes through a pointer to the matching flag. Help or an error returns at once with the
 * usage text, so arguments after it are not looked at.
 */
#include "core/flags.h"

#include <optional>

namespace core {

namespace {

// Only these exact spellings count; the empty text of "-nobrowser=" matches none and is refused.
std::optional<bool> parseBool(const std::string& v) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"})
    if (v == t) return true;
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"})
    if (v == f) return false;
  return std::nullopt;
}

}  // namespace

std::string usageText() {
  return "Aufruf: Brandmauer-Posten [Schalter]\n"
         "  -elevated\n"
         "    \tintern\n"
         "  -nobrowser\n"
         "    \tBrowser nicht öffnen\n";
}

FlagParse parseFlags(const std::vector<std::string>& args) {
  FlagParse result;
  for (const std::string& arg : args) {
    if (arg.size() < 2 || arg[0] != '-') break;  // not a flag: parsing stops
    if (arg == "--") break;
    // "---elevated" leaves "-elevated" here, which the next check refuses.
    std::string body = arg.substr(arg[1] == '-' ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      result.outcome = FlagParse::kBad;
      result.message = "Ungültige Schalter-Syntax: " + arg + "\n" + usageText();
      return result;
    }
    size_t eq = body.find('=');
    // Without "=", eq is npos and substr takes the whole body.
    std::string name = body.substr(0, eq);
    bool* target = name == "elevated"    ? &result.flags.elevated
                   : name == "nobrowser" ? &result.flags.nobrowser
                                         : nullptr;
    if (!target) {
      // Looked at by name only, so "-h=x" asks for help too.
      if (name == "h" || name == "help") {
        result.outcome = FlagParse::kHelp;
        result.message = usageText();
        return result;
      }
      result.outcome = FlagParse::kBad;
      result.message = "Unbekannter Schalter: -" + name + "\n" + usageText();
      return result;
    }
    if (eq == std::string::npos) {
      *target = true;
      continue;
    }
    std::optional<bool> value = parseBool(body.substr(eq + 1));
    if (!value) {
      result.outcome = FlagParse::kBad;
      result.message = "Ungültiger Wert \"" + body.substr(eq + 1) + "\" für Schalter -" + name +
                       "\n" + usageText();
      return result;
    }
    *target = *value;
  }
  return result;
}

}  // namespace core
