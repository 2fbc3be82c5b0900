/*
 * Decides whether a program may be blocked and which texts explain a refusal. textRefusal() judges
 * the characters of the path and protectionOf() the program it names; blockVerdict() merges the
 * two by a fixed precedence, and verdictOf() adds the texts. blockMarks() combines that verdict
 * with the rule paths collected by blockedPaths() into the marks of one listed program. No state
 * is kept between calls.
 */
#include "core/block_policy.h"

#include <algorithm>

#include "core/rule_naming.h"
#include "text/unicode.h"

namespace core {

namespace {

constexpr std::string_view kNoPathNote =
    "Systemprozess ohne Programmpfad – kann nicht gesperrt werden.";
constexpr std::string_view kWindowsServiceNote =
    "Wichtiger Windows-Dienst – eine Sperre würde Windows-Funktionen stören.";
constexpr std::string_view kSelfNote = "Das ist dieses Programm selbst.";

constexpr std::string_view kUnwritableNote =
    "Pfad mit Zeilenumbruch oder Nullzeichen – kann nicht gesperrt werden.";
constexpr std::string_view kQuoteNote =
    "Pfad mit Anführungszeichen – die Windows-Firewall kann ihn nicht aufnehmen.";
constexpr std::string_view kPercentNote =
    "Pfad mit % – die Windows-Firewall kann dieses Programm nicht zuverlässig sperren.";

BlockVerdict verdictOf(BlockRefusal refusal) {
  // Without a default label a compiler can warn when a new enumerator has no case; the return
  // below the switch covers values outside the enumeration.
  switch (refusal) {
    case BlockRefusal::none:
      return {};
    case BlockRefusal::unwritable:
      return {refusal, kUnwritableNote, kInvalidPath};
    case BlockRefusal::noPath:
      return {refusal, kNoPathNote, kNoPathNote};
    case BlockRefusal::service:
      return {refusal, kWindowsServiceNote, kWindowsServiceNote};
    case BlockRefusal::self:
      return {refusal, kSelfNote, kSelfNote};
    case BlockRefusal::quote:
      return {refusal, kQuoteNote, kInvalidPath};
    case BlockRefusal::percent:
      return {refusal, kPercentNote, kPercentInPath};
  }
  return {};
}

// The refusal that the path's text alone gives, in one pass over it: none,
// unwritable, quote or percent (in this order of precedence). Every scan
// asks this for every program.
BlockRefusal textRefusal(std::string_view path) {
  // Only noted at first, because a line break or NUL further on outranks both. A path with % and
  // then a quote gives quote; a line break after them makes it unwritable.
  bool quote = false, percent = false;
  for (const char c : path) {
    switch (c) {
      case '\r':
      case '\n':
      case '\0':
        return BlockRefusal::unwritable;
      case '"':
        quote = true;
        break;
      case '%':
        percent = true;
        break;
      default:
        break;
    }
  }
  return quote ? BlockRefusal::quote : percent ? BlockRefusal::percent : BlockRefusal::none;
}

bool hasServiceName(std::string_view path) {
  const std::string base = text::toLowerSimple(baseName(path));
  // The whole base name has to match, and an entry with an upper-case letter would never be found.
  return std::find(protectedNames.begin(), protectedNames.end(), base) != protectedNames.end();
}

// Whether `path` lies directly in one of `folders` (each lowerFolder()),
// compared as paths are: lower-cased, no folder below counts.
bool inSystemFolder(std::string_view path, const std::vector<std::string>& folders) {
  const std::string lower = text::toLowerSimple(path);
  for (const std::string& folder : folders) {
    // An empty folder would be a prefix of every path, so it is skipped. The folder ends in a
    // backslash, so any separator found after it means a subfolder:
    // c:\windows\system32\drivers\lsass.exe is not directly in c:\windows\system32\.
    if (!folder.empty() && lower.starts_with(folder) &&
        lower.find_first_of("\\/", folder.size()) == std::string::npos) {
      return true;
    }
  }
  return false;
}

// The protection test alone: none, noPath, service or self.
BlockRefusal protectionOf(std::string_view path, const ProgramFacts& facts) {
  if (path.empty()) return BlockRefusal::noPath;
  if (hasServiceName(path) && inSystemFolder(path, facts.systemFolders)) {
    return BlockRefusal::service;
  }
  if (!facts.ownPath.empty() && text::equalFold(facts.ownPath, path)) return BlockRefusal::self;
  return BlockRefusal::none;
}

}  // namespace

bool BlockVerdict::isProtected() const {
  return refusal == BlockRefusal::noPath || refusal == BlockRefusal::service ||
         refusal == BlockRefusal::self;
}

BlockVerdict pathVerdict(std::string_view path) { return verdictOf(textRefusal(path)); }

BlockVerdict blockVerdict(std::string_view path, const ProgramFacts& facts) {
  const BlockRefusal text = textRefusal(path);
  // Unwritable outranks protection, and protection outranks quote and percent: this program's own
  // path with a % in it is answered with self.
  if (text == BlockRefusal::unwritable) return verdictOf(text);
  if (const BlockRefusal p = protectionOf(path, facts); p != BlockRefusal::none) {
    return verdictOf(p);
  }
  return verdictOf(text);
}

// Looks at protection alone, so a path refused only for its text gives an empty result here.
Protection protection(std::string_view path, const ProgramFacts& facts) {
  const BlockRefusal p = protectionOf(path, facts);
  if (p == BlockRefusal::none) return {};
  return {true, std::string(verdictOf(p).note)};
}

bool bearsServiceName(std::string_view path, const ProgramFacts& facts) {
  return !path.empty() && hasServiceName(path) && !inSystemFolder(path, facts.systemFolders);
}

std::string lowerFolder(std::string_view folder) {
  std::string out = text::toLowerSimple(folder);
  while (!out.empty() && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  // A folder made of separators alone stays empty, which inSystemFolder() passes over.
  if (!out.empty()) out += '\\';
  return out;
}

BlockedPaths blockedPaths(const std::vector<Rule>& rules) {
  BlockedPaths blocked;
  for (const Rule& rule : rules) {
    if (rule.Enabled) blocked.insert(text::toLowerSimple(rule.Path));
  }
  return blocked;
}

BlockMarks blockMarks(std::string_view path, const std::string& lowerPath,
                      const BlockedPaths& blocked, const ProgramFacts& facts) {
  BlockMarks marks;
  // lowerPath has to come from text::toLowerSimple(), as the entries of blockedPaths() do, or a
  // rule in another letter case is missed.
  marks.Blocked = blocked.count(lowerPath) > 0;
  marks.ServiceName = bearsServiceName(path, facts);
  const BlockVerdict verdict = blockVerdict(path, facts);
  if (verdict.isProtected()) {
    marks.Protected = true;
    marks.Note = verdict.note;
  } else {
    // Without a refusal the note is empty, so Refusal stays empty too; Note and Refusal are never
    // both filled.
    marks.Refusal = verdict.note;
  }
  return marks;
}

}  // namespace core
