// Opens the main dialog in a real window, starts a transfer of the given
// recording and, once the progress bar has reached the given frame, grabs
// the screen into a PNG. The transfer then runs to its end.
//
//   dialogshot RECORDING.rvf OUTPUT.avi SHOT.png [FRAME]
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "KvxCodec.h"
#include "app/gui/ConverterDlg.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: dialogshot RECORDING.rvf OUTPUT.avi SHOT.png [FRAME]\n");
    return 2;
  }
  QApplication app(argc, argv);
  const QString recording = QString::fromLocal8Bit(argv[1]);
  const QString avi = QString::fromLocal8Bit(argv[2]);
  const QString shot = QString::fromLocal8Bit(argv[3]);
  const int frame = argc > 4 ? std::atoi(argv[4]) : 40;
  if (KVX_CodecInit() != CODEC_OK) {
    KVX_CodecClose();
    return 1;
  }
  int status = 1;
  {
    gui::CConverterDlg dlg;
    dlg.SetFileChooser([&](QWidget*, const gui::FileRequest& r) { return r.save ? avi : recording; });
    dlg.move(20, 20);
    dlg.show();
    dlg.findChild<QPushButton*>("open")->click();
    dlg.findChild<QPushButton*>("savePath")->click();
    dlg.findChild<QComboBox*>("codec")->setCurrentIndex(1);
    bool saved = false;
    QObject::connect(dlg.findChild<QProgressBar*>("progress"), &QProgressBar::valueChanged, &dlg,
                     [&](int v) {
                       if (saved || v < frame) return;
                       saved = true;
                       // Let the window repaint, then grab what the display shows.
                       QTimer::singleShot(50, &dlg, [&] {
                         QPixmap pm = QGuiApplication::primaryScreen()->grabWindow(0);
                         if (pm.save(shot)) status = 0;
                         std::printf("%s\n", shot.toLocal8Bit().constData());
                       });
                     });
    QTimer::singleShot(300, &dlg, [&] {
      dlg.findChild<QPushButton*>("transferStart")->click();
      dlg.accept();
    });
    dlg.exec();
  }
  KVX_CodecClose();
  return status;
}
