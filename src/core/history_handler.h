// The reply of GET /api/history, built from what the history store hands out
// and the current rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/history.h"
#include "core/platform.h"
#include "core/program_facts.h"

namespace core {

// The JSON array of the reply's "apps": one object per program, in the
// snapshot's order, with the members key, name, path, company, desc,
// firstSeen, lastSeen, scans, hosts (the texts), online, new, blocked,
// system, protected, note, blockRefusal (only when not empty), claimed,
// unconfirmed, serviceName and writableFolder. `blocked`, `protected`,
// `note`, `blockRefusal` and `serviceName` are the blockMarks of the path
// with the enabled `rules` and `facts`, as for a scan's App;
// `writableFolder` is the path's place (placeOf) now. `system` is as the
// latest scan saw it (it also depends on the process name, which the
// history does not keep), but for a program with a path only while it lies
// under the Windows folder in folders users cannot write to and bears no
// service's name elsewhere.
std::string historyJson(const HistorySnapshot& snapshot, const std::vector<Rule>& rules,
                        const ProgramFacts& facts);

}  // namespace core
