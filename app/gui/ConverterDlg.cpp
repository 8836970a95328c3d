#include "app/gui/ConverterDlg.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <algorithm>

#include "app/gui/AboutDlg.h"
#include "app/gui/AppIcon.h"
#include "app/gui/DialogUnits.h"

namespace gui {

namespace {

constexpr char kAboutEntry[] = "關於 Rvfexport(&A)...";

QString DefaultChooser(QWidget* parent, const FileRequest& request) {
  QFileDialog dialog(parent);
  dialog.setNameFilter(request.filter);
  dialog.setDefaultSuffix(request.defaultSuffix);
  if (request.save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!request.initialPath.isEmpty()) dialog.selectFile(request.initialPath);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

void DefaultMessage(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, QStringLiteral("Rvfexport"), text, QMessageBox::Ok);
}

}  // namespace

CConverterDlg::CConverterDlg(QWidget* parent)
    : QDialog(parent), m_chooser(DefaultChooser), m_messages(DefaultMessage), m_driver(*this) {
  setWindowTitle(QStringLiteral("Rvfexport"));
  setWindowIcon(AppIcon());
  setFont(DialogFont());
  BuildControls();
  // The picture and frame-data buffers of a transfer (held by the driver)
  // exist from here until "OK" or "Cancel".
  m_bBuffers = true;
}

CConverterDlg::~CConverterDlg() = default;

void CConverterDlg::BuildControls() {
  const DialogUnits du = DialogUnits::ForFont(font());
  setFixedSize(du.ToPixels(320, 127));

  auto button = [&](const char* text, const char* name, QRect r) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(r);
    b->setAutoDefault(false);
    return b;
  };
  // A label keeps its template place; where this platform's font draws its
  // text wider than the template allows, it may grow up to `room` dialog
  // units (the next control), so its text is never cut.
  auto label = [&](const char* text, QRect r, int room = 0) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const int limit = room > 0 ? du.ToPixels(room, 1).width() : r.width();
    if (l->sizeHint().width() > r.width()) r.setWidth(std::min(l->sizeHint().width(), limit));
    l->setGeometry(r);
    return l;
  };
  auto pathBox = [&](const char* name, QRect r) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::fromLatin1(name));
    e->setGeometry(r);
    // What the box shows is what a transfer uses: paths come from the file
    // dialogs only.
    e->setReadOnly(true);
    return e;
  };

  QPushButton* ok = button("OK", "ok", du.ToPixels(260, 14, 50, 14));
  ok->setDefault(true);
  QPushButton* cancel = button("Cancel", "cancel", du.ToPixels(260, 31, 50, 14));
  label("RVF File", du.ToPixels(15, 16, 29, 14), 35);
  m_recordingEdit = pathBox("recordingPath", du.ToPixels(51, 14, 146, 14));
  QPushButton* open = button("Open", "open", du.ToPixels(205, 14, 37, 14));
  label("AVI Path", du.ToPixels(15, 41, 31, 16), 35);
  m_aviEdit = pathBox("aviPath", du.ToPixels(51, 39, 146, 14));
  QPushButton* save = button("Save Path", "savePath", du.ToPixels(205, 39, 37, 14));
  label("Codec", du.ToPixels(15, 65, 31, 16), 35);
  m_codecCombo = new QComboBox(this);
  m_codecCombo->setObjectName(QStringLiteral("codec"));
  m_codecCombo->setGeometry(du.ToPixels(51, 63, 87, 14));
  label("Progress", du.ToPixels(15, 84, 31, 16), 35);
  m_progress = new QProgressBar(this);
  m_progress->setObjectName(QStringLiteral("progress"));
  m_progress->setGeometry(du.ToPixels(51, 86, 189, 7));
  m_progress->setTextVisible(false);
  m_progress->setRange(0, 100);
  m_progress->setValue(0);
  label("%", du.ToPixels(248, 86, 17, 13));
  QPushButton* start = button("Transfer Start", "transferStart", du.ToPixels(51, 103, 57, 16));
  QPushButton* stop = button("Stop", "stop", du.ToPixels(140, 103, 57, 16));

  // A sorted list: index 0 is "INDEO_v51", index 1 "MS_MEPG4_v3".
  m_codecCombo->addItem(QStringLiteral("INDEO_v51"));
  m_codecCombo->addItem(QStringLiteral("MS_MEPG4_v3"));
  m_codecCombo->model()->sort(0);
  m_codecCombo->setCurrentIndex(0);
  m_nCodecIndex = 0;
  m_driver.SetCompressorIndex(0);

  connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
  connect(open, &QPushButton::clicked, this, [this] { OnOpenRecording(); });
  connect(save, &QPushButton::clicked, this, [this] { OnSavePath(); });
  connect(start, &QPushButton::clicked, this, [this] { OnTransferStart(); });
  connect(stop, &QPushButton::clicked, this, [this] { OnStop(); });
  // Every change of the choice counts, also one made with the arrow keys on
  // the closed list: the codec used is the one shown.
  connect(m_codecCombo, &QComboBox::currentIndexChanged, this, [this](int i) { OnCodecChanged(i); });
}

void CConverterDlg::OnOpenRecording() {
  FileRequest request;
  request.filter = QStringLiteral("Rvf Files (*.Rvf);;All Files (*.*)");
  request.defaultSuffix = QStringLiteral("rvf");
  const QString chosen = m_chooser(this, request);
  if (chosen.isEmpty()) return;
  m_strRecordingPath = chosen.toStdString();
  m_strAviPath = DefaultAviPath(m_strRecordingPath);
  m_recordingEdit->setText(chosen);
  m_aviEdit->setText(QString::fromStdString(m_strAviPath));
}

void CConverterDlg::OnSavePath() {
  FileRequest request;
  request.save = true;
  request.filter = QStringLiteral("Avi Files (*.avi)");
  request.defaultSuffix = QStringLiteral("avi");
  request.initialPath = QString::fromStdString(m_strAviPath);
  const QString chosen = m_chooser(this, request);
  if (chosen.isEmpty()) return;
  m_strAviPath = chosen.toStdString();
  m_aviEdit->setText(chosen);
}

void CConverterDlg::OnStop() {
  m_driver.OnStop();
  m_progress->setValue(0);
}

void CConverterDlg::OnCodecChanged(int index) {
  if (index < 0) return;
  m_nCodecIndex = index;
  m_driver.SetCompressorIndex(index);
}

void CConverterDlg::OnTransferStart() {
  // A start dispatched from a running transfer's own event pass is ignored.
  if (m_driver.IsTransferring() || !m_bBuffers) return;
  m_lastResult = m_driver.OnTransferStart(m_strRecordingPath, m_strAviPath);
  // The frame in progress when "Stop" arrived has stepped the bar once more:
  // a stopped transfer leaves it at 0.
  if (m_lastResult.status == TransferStatus::Stopped) m_progress->setValue(0);
  ReportWriteFailure(m_lastResult);
  ReportUndecodable(m_lastResult);
  if (m_nPendingEnd >= 0) {
    const int result = m_nPendingEnd;
    m_nPendingEnd = -1;
    EndDialog(result);
  }
}

void CConverterDlg::ReportWriteFailure(const TransferResult& r) {
  if (r.status != TransferStatus::Completed && r.status != TransferStatus::Stopped) return;
  if (r.writeFailures == 0 && r.closeError == 0) return;
  QString text;
  if (r.writeFailures > 0) {
    text = QStringLiteral(
               "The AVI file could not be written completely: %1 frames were written, %2 were lost "
               "(writer error %3).\nCheck the free space and the permissions of the output folder, "
               "then convert again.")
               .arg(r.framesWritten)
               .arg(r.writeFailures)
               .arg(r.firstWriteError);
  } else {
    text = QStringLiteral(
               "The AVI file could not be finished (writer error %1): it may be incomplete.\n"
               "Check the free space and the permissions of the output folder, then convert again.")
               .arg(r.closeError);
  }
  m_messages(this, text);
}

// The closing message of a transfer with frames that did not decode: how
// many, and which (the first ones), as the command line lists them.
void CConverterDlg::ReportUndecodable(const TransferResult& r) {
  if (r.undecodable.empty()) return;
  if (r.status != TransferStatus::Completed && r.status != TransferStatus::Stopped) return;
  constexpr std::size_t kListed = 10;
  QString text;
  for (const std::string& line : DescribeUndecodable(r, kListed)) {
    if (!text.isEmpty()) text += QLatin1Char('\n');
    text += QString::fromStdString(line);
  }
  text[0] = text[0].toUpper();
  m_messages(this, text);
}

void CConverterDlg::OnOK() { EndDialog(QDialog::Accepted); }
void CConverterDlg::OnCancel() { EndDialog(QDialog::Rejected); }

void CConverterDlg::EndDialog(int result) {
  if (m_driver.IsTransferring()) {
    // Reached from the transfer's event pass: stop it, and end once it has
    // closed its file and returned.
    m_nPendingEnd = result;
    m_driver.OnStop();
    return;
  }
  if (m_bBuffers) {
    m_driver.FreeBuffers();
    m_bBuffers = false;
  }
  QDialog::done(result);
}

void CConverterDlg::OnAbout() {
  CAboutDlg about(this);
  about.exec();
}

void CConverterDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* about = menu.addAction(QString::fromUtf8(kAboutEntry));
  if (menu.exec(event->globalPos()) == about) OnAbout();
}

// --- The transfer driver's host.

void CConverterDlg::ShowMessage(const char* text) { m_messages(this, QString::fromUtf8(text)); }

void CConverterDlg::SetProgressRange(int low, int high) { m_progress->setRange(low, high); }

void CConverterDlg::SetProgressStep(int step) { m_nProgressStep = step; }

void CConverterDlg::SetProgressPos(int pos) { m_progress->setValue(pos); }

void CConverterDlg::StepProgress() {
  int next = m_progress->value() + m_nProgressStep;
  if (next > m_progress->maximum()) next = m_progress->maximum();
  m_progress->setValue(next);
}

void CConverterDlg::PumpOneMessage() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void CConverterDlg::PauseBetweenFrames() { QThread::msleep(1); }

}  // namespace gui
