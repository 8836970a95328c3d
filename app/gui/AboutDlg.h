// The About box (template 100): the program's icon, its name and version,
// and the copyright line. It has no behaviour beyond closing.
#pragma once

#include <QDialog>

namespace gui {

class CAboutDlg : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace gui
