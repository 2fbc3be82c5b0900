// The reply of GET /api/history, built from what the history store hands out
// and the current rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/history.h"
#include "core/platform.h"

namespace core {

// The JSON array of the reply's "apps": one object per program, in the
// snapshot's order, with the members key, name, path, company, desc,
// firstSeen, lastSeen, scans, hosts (the texts), online, new, blocked,
// system, protected, note, blockRefusal (only when not empty), claimed and
// unconfirmed. `blocked`, `protected`, `note` and `blockRefusal` are the
// blockMarks of the path with the enabled `rules` and `selfPath` as the
// running executable's path (empty when unknown), as for a scan's App; for
// a record whose path the latest scan could not confirm, unconfirmedMarks.
// `system` is as the latest scan saw it: it also depends on the process
// name, which the history does not keep.
std::string historyJson(const HistorySnapshot& snapshot, const std::vector<Rule>& rules,
                        std::string_view selfPath);

}  // namespace core
