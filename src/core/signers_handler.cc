// GET /api/signers: the signatures known for the last scan's programs and
// the last ones the history keeps, by path, and how many of the last scan's
// programs are still being checked. Asking starts the checks of the programs
// not known yet, on the signer cache's own thread.
#include <map>

#include "core/server.h"

namespace core {

http::Response server::handleSigners(const http::Request&) {
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> lock(mu);
    paths.assign(lastPaths.begin(), lastPaths.end());
  }
  const SignerCache::Lookup found = signers.lookup(paths);

  // By path in ascending byte order, the order of a table in the reply.
  std::map<std::string_view, const os::Signature*> shown;
  const HistorySnapshot past = history.snapshot();
  for (const HistoryRecord& r : past.apps) {
    if (!r->Path.empty() && r->Signature.kind != os::SignatureKind::unknown)
      shown[r->Path] = &r->Signature;
  }
  for (const auto& [path, signature] : found.known) {
    if (signature.kind != os::SignatureKind::unknown) shown[path] = &signature;
  }

  std::string table;
  {
    json::Object byPath(table);
    for (const auto& [path, signature] : shown)
      appendSignatureJson(byPath.member(path), *signature);
  }
  return http::writeJSON(200, {{"open", json::Encoded{std::to_string(found.open.size())}},
                               {"signers", json::Encoded{std::move(table)}}});
}

}  // namespace core
