// The installer's exit statuses, named once. An install transaction's result is one of them and
// becomes the run's exit status as it is; the entry and the modes add their own. On the
// command line: never change a number.
#pragma once

enum ExitStatus : int {
  exitOk = 0,
  exitFailed = 1,         // a loose package failed, or a bundle's own header or metadata did; a change
                          // of the commit could not be made; the root could not be entered
  exitBundleFailed = 2,   // a bundle was refused, a member failed, or parts follow the members
  exitBundleEmpty = 3,    // a bundle without any member
  exitNoSpace = 28,       // an upgrade whose changes do not fit, or whose Manifest could not be saved
  exitNoImageFile = 255,  // "-": the file that keeps a copy of the package could not be opened
};
