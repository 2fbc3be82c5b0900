#include "core/apps.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/rule_naming.h"
#include "text/ip.h"
#include "text/json_writer.h"
#include "text/unicode.h"

namespace core {

namespace {

// An endpoint of a program. Two rows name the same endpoint when their
// "%s:%d" texts (address, colon, decimal port) are equal; as the port's text
// holds no colon, that is exactly when address text and port are equal, so
// the pair stands for the text without building it. The view points into
// the caller's rows.
using Endpoint = std::pair<std::string_view, int64_t>;

struct EndpointHash {
  size_t operator()(const Endpoint& e) const {
    return std::hash<std::string_view>()(e.first) ^
           (static_cast<size_t>(e.second) * 0x9E3779B97F4A7C15ull);
  }
};

// A program being collected, with the endpoints it already lists.
struct Group {
  App app;
  std::unordered_set<Endpoint, EndpointHash> endpoints;
};

// The display name of a program whose path could not be read.
std::string nameWithoutPath(const std::string& processName) {
  if (processName.empty() || processName.find('.') != std::string::npos) {
    return processName;
  }
  return processName + ".exe";
}

// A new program made from the first public row of its group.
App newApp(const rawConn& row, const std::string& key, const std::string& lowerPath,
           const ProgramFacts& facts, const BlockedPaths& blocked) {
  App app;
  app.Key = key;
  app.Name = row.Path.empty() ? nameWithoutPath(row.Name) : std::string(baseName(row.Path));
  app.Path = row.Path;
  app.Company = row.Company;
  app.Desc = row.Desc;
  const BlockMarks marks = blockMarks(row.Path, lowerPath, blocked, facts);
  app.Blocked = marks.Blocked;
  app.Protected = marks.Protected;
  app.Note = marks.Note;
  app.Refusal = marks.Refusal;
  app.ServiceName = marks.ServiceName;
  if (row.Path.empty()) {
    // Only the name of the process without a path: any program can call
    // its file System.exe.
    app.System = text::equalFold(row.Name, "System");
  } else {
    const ProgramPlace place = placeOf(lowerPath, facts);
    app.WritableFolder = place == ProgramPlace::userWritable;
    app.System = place == ProgramPlace::windows && !app.ServiceName;
  }
  return app;
}

void addRow(Group& group, const rawConn& row) {
  if (row.Window) group.app.Window = true;
  // A program one of whose processes lied about its path, or could not be
  // confirmed, is shown whatever the Windows switch says.
  if (!row.Claimed.empty() && group.app.Claimed.empty()) group.app.Claimed = row.Claimed;
  if (row.Unconfirmed) group.app.Unconfirmed = true;
  if (!group.app.Claimed.empty() || group.app.Unconfirmed) group.app.System = false;
  if (group.app.Conns.size() >= kMaxConnsPerApp) return;
  if (group.endpoints.emplace(row.Remote, row.Port).second) {
    group.app.Conns.push_back(Conn{row.Remote, "", row.Port});
  }
}

// The order of the page: other programs before Windows programs, windowless
// before windowed, more endpoints first, then lower-cased names ascending by
// bytes (std::string compares its chars as unsigned).
bool comesBefore(const App& a, const std::string& aName, const App& b, const std::string& bName) {
  if (a.System != b.System) return !a.System;
  if (a.Window != b.Window) return !a.Window;
  if (a.Conns.size() != b.Conns.size()) {
    return a.Conns.size() > b.Conns.size();
  }
  return aName < bName;
}

std::vector<App> sortedApps(std::vector<Group>& groups) {
  std::vector<std::string> names;
  names.reserve(groups.size());
  for (const Group& g : groups) names.push_back(text::toLowerSimple(g.app.Name));
  std::vector<size_t> order(groups.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return comesBefore(groups[a].app, names[a], groups[b].app, names[b]);
  });
  std::vector<App> apps;
  apps.reserve(groups.size());
  for (size_t i : order) apps.push_back(std::move(groups[i].app));
  return apps;
}

}  // namespace

ProgramPlace placeOf(const std::string& lowerPath, const ProgramFacts& facts) {
  if (!facts.folderTrust) {
    return lowerPath.starts_with(facts.windowsDir) ? ProgramPlace::windows
                                                   : ProgramPlace::elsewhere;
  }
  return facts.folderTrust->placeOf(lowerPath, facts.windowsDir);
}

std::string windowsDir(std::string_view systemRoot) {
  std::string dir = text::toLowerSimple(systemRoot);
  if (dir.empty()) dir = "c:\\windows";
  while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) {
    dir.pop_back();
  }
  dir += '\\';
  return dir;
}

std::vector<App> buildApps(const std::vector<rawConn>& rows, const std::vector<Rule>& rules,
                           const ProgramFacts& facts) {
  const BlockedPaths blocked = blockedPaths(rules);

  std::vector<Group> groups;
  std::unordered_map<std::string, size_t> groupOf;  // key -> index in groups
  // Rows repeat the same path text many times; a path once seen skips the
  // lower-casing. The views point into `rows`, which outlive the loop.
  std::unordered_map<std::string_view, size_t> groupOfPath;
  for (const rawConn& row : rows) {
    if (!text::isPublicIP(row.Remote)) continue;
    if (!row.Path.empty()) {
      const auto seen = groupOfPath.find(row.Path);
      if (seen != groupOfPath.end()) {
        addRow(groups[seen->second], row);
        continue;
      }
    }
    const std::string lowerPath = text::toLowerSimple(row.Path);
    std::string key = lowerPath.empty() ? "name:" + text::toLowerSimple(row.Name) : lowerPath;
    const auto [it, added] = groupOf.try_emplace(std::move(key), groups.size());
    if (added) {
      groups.push_back(Group{newApp(row, it->first, lowerPath, facts, blocked), {}});
    }
    if (!row.Path.empty()) groupOfPath.emplace(row.Path, it->second);
    addRow(groups[it->second], row);
  }
  return sortedApps(groups);
}

void appendJson(std::string& out, const Conn& conn) {
  json::Object(out).add("remote", conn.Remote).add("host", conn.Host).add("port", conn.Port);
}

void appendJson(std::string& out, const App& app) {
  json::Object o(out);
  o.add("key", app.Key)
      .add("name", app.Name)
      .add("path", app.Path)
      .add("company", app.Company)
      .add("desc", app.Desc)
      .add("window", app.Window)
      .add("system", app.System)
      .add("blocked", app.Blocked)
      .add("protected", app.Protected)
      .add("note", app.Note);
  if (!app.Refusal.empty()) o.add("blockRefusal", app.Refusal);
  {
    json::Array conns = o.array("conns");
    for (const Conn& conn : app.Conns) appendJson(conns.item(), conn);
  }
  o.add("claimed", app.Claimed)
      .add("unconfirmed", app.Unconfirmed)
      .add("serviceName", app.ServiceName)
      .add("writableFolder", app.WritableFolder);
}

std::string appsJson(const std::vector<App>& apps) {
  std::string out;
  {
    json::Array list(out);
    for (const App& app : apps) appendJson(list.item(), app);
  }
  return out;
}

}  // namespace core
