#pragma once

#include <QString>

namespace norvash::test {

// Places of the checkout and the build the running test program belongs to.
// The build writes them beside its programs (bin/norvash-test-paths.txt)
// rather than compiling them in, so the same sources compile to the same
// objects in every checkout and a fresh clone is served by the compiler cache.

// A program built beside the running one (test children, the development
// service, the program itself).
QString builtProgram(const QString &name);
// The folder widget tests write their screenshots to: <build>/screens.
QString screensDir();
// A folder of the checkout's tests/, e.g. "stt".
QString testSourceDir(const QString &relative);
// A folder below the set-up's third_party/.
QString thirdPartyDir(const QString &relative);
// The bundled Pretendard fonts documents are set in.
QString fontDir();
// The voice-activity models of the speech tests.
QString vadModelDir();

} // namespace norvash::test
