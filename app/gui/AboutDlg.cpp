/*
 * Builds the modal About box at a fixed size. The icon, the two text lines and the OK button are
 * placed at template coordinates, converted to pixels with units measured from the dialog font set
 * just before.
 */
#include "app/gui/AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/gui/AppIcon.h"
#include "app/gui/DialogUnits.h"

namespace gui {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("關於 Rvfexport"));
  setFont(DialogFont());
  setModal(true);
  // The units are measured after setFont, so they match the face DialogFont chose. With the
  // default base of 6×12, 235×55 units come to 352×82 pixels.
  const DialogUnits du = DialogUnits::ForFont(font());
  setFixedSize(du.ToPixels(235, 55));

  auto* icon = new QLabel(this);
  icon->setPixmap(AppIcon().pixmap(32, 32));
  icon->setGeometry(du.ToPixels(11, 17, 20, 20));

  auto* name = new QLabel(QStringLiteral("Rvfexport 1.0 版"), this);
  name->setObjectName(QStringLiteral("aboutName"));
  name->setGeometry(du.ToPixels(40, 10, 119, 8));

  // Our own wording: what the program is for.
  auto* line2 = new QLabel(QStringLiteral("RVF 錄影檔轉換為 AVI 影片"), this);
  line2->setObjectName(QStringLiteral("aboutLine2"));
  line2->setGeometry(du.ToPixels(40, 25, 119, 8));

  auto* ok = new QPushButton(QStringLiteral("確定"), this);
  ok->setDefault(true);
  ok->setGeometry(du.ToPixels(178, 7, 50, 14));
  // OK is the default button, so Enter closes the box too; accept ends its exec().
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace gui
