// Building and discarding the Manifest.
#include "staging/manifest.h"

#include "platform/fileSystem.h"

void putChange(Manifest& manifest, const std::string& target, Change change) {
  auto [it, inserted] = manifest.changes.try_emplace(target, change);
  if (inserted) return;
  // The old staged move's temporary file is unlinked before it is replaced, because afterwards
  // nothing holds its path and the file would stay behind.
  if (it->second.kind == ChangeKind::stagedMove) platform::fs().unlink(it->second.source);
  manifest.changes.insert_or_assign(target, change);
}

void withdrawChange(Manifest& manifest, const std::string& target) {
  auto it = manifest.changes.find(target);
  if (it == manifest.changes.end()) return;
  if (it->second.kind == ChangeKind::stagedMove) platform::fs().unlink(it->second.source);
  manifest.changes.erase(it);
}

void stageLink(Manifest& manifest, const std::string& linkText, const std::string& target) {
  // For a link, the change's source field holds the link's text, not a path to move.
  putChange(manifest, target, Change{ChangeKind::link, linkText});
}

void discardManifest(Manifest& manifest) {
  for (const auto& [target, change] : manifest.changes) {
    // Unlinked before the clear below, which drops every source path.
    if (change.kind == ChangeKind::stagedMove) platform::fs().unlink(change.source);
  }
  manifest.changes.clear();
}
