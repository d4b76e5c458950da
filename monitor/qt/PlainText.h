// Text from outside (device names, file names, a server's words, the device's own text) in Qt's
// widgets, shown as it stands: never read as HTML, never as a title's modified mark.
#pragma once

#include <QString>

// A window title that shows `text` as it stands: Qt takes "[*]" in a title for the place of the
// modified mark and shows a doubled one as the text "[*]".
inline QString LiteralTitle(QString text) { return text.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]")); }
