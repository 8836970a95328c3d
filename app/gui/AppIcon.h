// The program's icon, drawn at run time so that no binary resource is needed.
#pragma once

#include <QIcon>

namespace gui {
QIcon AppIcon();
}
