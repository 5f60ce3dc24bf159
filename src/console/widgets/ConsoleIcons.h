#pragma once
// The console's own icon set: small SVG drawings compiled into the program,
// rendered here at every size a widget asks for.

#include <QIcon>
#include <QPixmap>

namespace kestrova {

// The icon of that name (the file name below icons/ without ".svg"); an empty
// icon for an unknown name.
QIcon ConsoleIcon(const QString& name);

// One rendering of the icon at `size` device-independent pixels.
QPixmap ConsolePixmap(const QString& name, int size, qreal devicePixelRatio = 1.0);

} // namespace kestrova
