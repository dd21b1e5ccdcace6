// Entering the root directory given with "-r": the only root change the installer makes.
#pragma once

#include <string>

namespace platform {

// Makes root the process's "/" (the working directory is left to the caller). A user without
// the privilege to change roots gets a user namespace of its own, in which its user and group
// stay what they are, and changes root there; files are then reached with that user's rights.
// Silent; false with errno set by the root change that failed (EPERM when neither way is open).
bool enterRoot(const std::string& root);

// Makes "/" the working directory, where the relative paths of a run start. Silent; false
// with errno set.
bool enterTopDirectory();

}  // namespace platform
