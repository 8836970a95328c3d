// The main dialog under Qt's offscreen platform: its controls, the output
// path rule, the codec choice, and real transfers of generated recordings
// driven through its buttons, with Stop and OK arriving from the event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "KvxCodec.h"
#include "app/gui/AboutDlg.h"
#include "app/gui/ConverterDlg.h"
#include "app/gui/DialogUnits.h"
#include "tests/support/AviParser.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/RecordingFixture.h"
#include "tests/support/Recordings.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using gui::CConverterDlg;
using gui::FileRequest;

namespace {

// Finds a descendant push button by its object name. findChild gives null when there is none,
// which the template test checks with ASSERT_NE before it uses the button.
QPushButton* Button(QWidget& w, const char* name) { return w.findChild<QPushButton*>(name); }

// Collects every message the dialog reports through its sink, in the order they arrive, so a test
// can compare the whole sequence at once.
struct Messages {
  std::vector<std::string> texts;
  // The sink captures this, so the Messages object has to stay alive for as long as any dialog
  // holding the sink may still report through it.
  gui::MessageSink Sink() {
    return [this](QWidget*, const QString& t) { texts.push_back(t.toStdString()); };
  }
};

// Gives each test its own temporary folder for generated recordings and written AVI files.
class DialogTest : public ::testing::Test {
 protected:
  // A recording written by rvfgen into an archive under the test folder.
  std::string MakeRecording(int frames, const char* codec = "MJPG", int width = 320) {
    // The frame count, codec and width go into rvfgen's options. Text every 5 frames and seed 7
    // stay fixed, so tests differ only in the values passed here.
    const testsupport::Recording r = testsupport::Rvfgen(
        dir / "archive", "--frames " + std::to_string(frames) + " --codec " + codec + " --width " +
                             std::to_string(width) + " --text-every 5 --seed 7",
        3, "2024031508");
    // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
    // returning void. A failed generation is reported with rvfgen's output, and the path is
    // returned anyway.
    EXPECT_TRUE(r.ok) << r.output;
    return r.path;
  }

  // Opens the recording through "Open", names the output through "Save
  // Path" and picks "MS_MEPG4_v3", or leaves the codec list at its default.
  void Prepare(CConverterDlg& dlg, const std::string& recording, const std::string& avi,
               bool defaultCodec = false) {
    // The chooser answers save requests with avi and open requests with recording. It captures
    // both strings by reference, so they must outlive every click below.
    dlg.SetFileChooser([&](QWidget*, const FileRequest& r) {
      return QString::fromStdString(r.save ? avi : recording);
    });
    // Open has to come first: it derives an output path from the recording, and the Save Path
    // click then replaces that path with avi.
    Button(dlg, "open")->click();
    Button(dlg, "savePath")->click();
    // Index 1 is "MS_MEPG4_v3" and index 0, the list's starting choice, is "INDEO_v51", as the
    // template test checks.
    if (!defaultCodec) dlg.findChild<QComboBox*>("codec")->setCurrentIndex(1);
  }

  testsupport::TempDir dir{"rvfdlg"};
};

// Expected geometry is written in dialog units and converted with the dialog's own font. The check
// therefore holds for whatever font the offscreen platform supplies.
TEST_F(DialogTest, ControlsTextsAndPlacesFollowTheTemplate) {
  CConverterDlg dlg;
  EXPECT_EQ(dlg.windowTitle(), "Rvfexport");
  EXPECT_FALSE(dlg.windowIcon().isNull());

  // Each entry gives an object name, the caption, and the rectangle in dialog units as x, y, width
  // and height.
  const struct { const char* name; const char* text; int x, y, w, h; } buttons[] = {
      {"ok", "OK", 260, 14, 50, 14},           {"cancel", "Cancel", 260, 31, 50, 14},
      {"open", "Open", 205, 14, 37, 14},       {"savePath", "Save Path", 205, 39, 37, 14},
      {"transferStart", "Transfer Start", 51, 103, 57, 16}, {"stop", "Stop", 140, 103, 57, 16},
  };
  const gui::DialogUnits du = gui::DialogUnits::ForFont(dlg.font());
  for (const auto& b : buttons) {
    QPushButton* button = Button(dlg, b.name);
    ASSERT_NE(button, nullptr) << b.name;
    EXPECT_EQ(button->text(), b.text);
    EXPECT_EQ(button->geometry(), du.ToPixels(b.x, b.y, b.w, b.h)) << b.name;
  }
  EXPECT_TRUE(Button(dlg, "ok")->isDefault());
  // The whole dialog measures 320 by 127 dialog units, converted with the same font as the
  // buttons.
  EXPECT_EQ(dlg.size(), du.ToPixels(320, 127));

  // Labels are matched by text only, so only their presence is checked here, not their placement.
  QStringList labels;
  for (QLabel* l : dlg.findChildren<QLabel*>()) labels << l->text();
  for (const char* want : {"RVF File", "AVI Path", "Codec", "Progress", "%"})
    EXPECT_TRUE(labels.contains(want)) << want;

  // Both path boxes start empty and are read-only. Paths reach them only through the Open and Save
  // Path buttons.
  for (const char* box : {"recordingPath", "aviPath"}) {
    auto* edit = dlg.findChild<QLineEdit*>(box);
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_TRUE(edit->text().isEmpty());
  }
  auto* combo = dlg.findChild<QComboBox*>("codec");
  // The order is fixed, and Prepare relies on it: 0 is "INDEO_v51", the starting choice, and 1 is
  // "MS_MEPG4_v3".
  ASSERT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(0), "INDEO_v51");
  EXPECT_EQ(combo->itemText(1), "MS_MEPG4_v3");
  EXPECT_EQ(combo->currentIndex(), 0);
  EXPECT_EQ(dlg.CodecIndex(), 0);
  EXPECT_TRUE(dlg.AviPath().empty());
  // Buffers exist as soon as the dialog is constructed. OK, Cancel and Escape free them, as the
  // later tests check.
  EXPECT_TRUE(dlg.BuffersAllocated());
}

TEST_F(DialogTest, OpenSetsTheOutputPathAndShowsIt) {
  // The output path is the text before the last "." in the whole path, followed by ".avi". For
  // example, "/rec/X.Y/file" cuts at the folder's dot and gives "/rec/X.avi". With no dot at all,
  // the result is just "avi".
  const struct { const char* chosen; const char* avi; } cases[] = {
      {"/rec/X.Y/file.rvf", "/rec/X.Y/file.avi"},
      {"/rec/X.Y/file", "/rec/X.avi"},  // the last "." is in a folder name
      {"/rec/file", "avi"},              // no "." at all
  };
  for (const auto& c : cases) {
    CConverterDlg dlg;
    FileRequest seen;
    // The request is recorded so the test can check the save flag, the filter and the default
    // suffix the dialog asks for.
    dlg.SetFileChooser([&](QWidget*, const FileRequest& r) {
      seen = r;
      return QString(c.chosen);
    });
    Button(dlg, "open")->click();
    EXPECT_FALSE(seen.save);
    EXPECT_EQ(seen.filter, "Rvf Files (*.Rvf);;All Files (*.*)");
    EXPECT_EQ(seen.defaultSuffix, "rvf");
    EXPECT_EQ(dlg.RecordingPath(), c.chosen);
    EXPECT_EQ(dlg.AviPath(), c.avi);
    EXPECT_EQ(dlg.findChild<QLineEdit*>("recordingPath")->text(), c.chosen);
    EXPECT_EQ(dlg.findChild<QLineEdit*>("aviPath")->text(), c.avi);  // shown at once
  }

  // Second part: a cancelled Save Path keeps the derived output path, and the request offers that
  // path as its starting point.
  CConverterDlg dlg;
  dlg.SetFileChooser([](QWidget*, const FileRequest&) { return QString("/a/b.rvf"); });
  Button(dlg, "open")->click();
  FileRequest seen;
  dlg.SetFileChooser([&](QWidget*, const FileRequest& r) {
    seen = r;
    return QString();  // cancelled
  });
  Button(dlg, "savePath")->click();
  EXPECT_TRUE(seen.save);
  EXPECT_EQ(seen.filter, "Avi Files (*.avi)");
  EXPECT_EQ(seen.defaultSuffix, "avi");
  EXPECT_EQ(seen.initialPath, "/a/b.avi");
  EXPECT_EQ(dlg.AviPath(), "/a/b.avi");
  // The chooser still returns an empty string, so this Open counts as cancelled.
  Button(dlg, "open")->click();  // a cancelled open changes nothing either
  EXPECT_EQ(dlg.RecordingPath(), "/a/b.rvf");
}

TEST_F(DialogTest, CodecChosenWithTheKeyboardIsTheOneUsed) {
  CConverterDlg dlg;
  // The dialog is shown so the combo can take focus and receive the key presses.
  dlg.show();
  auto* combo = dlg.findChild<QComboBox*>("codec");
  combo->setFocus();
  QTest::keyClick(combo, Qt::Key_Down);
  EXPECT_EQ(combo->currentIndex(), 1);
  // CodecIndex follows the combo's current index after each key, not a value read once at
  // construction.
  EXPECT_EQ(dlg.CodecIndex(), 1);
  QTest::keyClick(combo, Qt::Key_Up);
  EXPECT_EQ(dlg.CodecIndex(), 0);
}

TEST_F(DialogTest, MessagesForMissingRecordingAndMissingCompressor) {
  Messages messages;
  {
    CConverterDlg dlg;
    dlg.SetMessageSink(messages.Sink());
    // No recording has been opened, which produces the first expected message.
    Button(dlg, "transferStart")->click();
  }
  const std::string recording = MakeRecording(4);
  const std::string avi = dir / "indeo.avi";
  {
    // "INDEO_v51" on a machine without the Indeo compressor.
    const char* old = std::getenv("RVF_VFW_DRIVERS");
    // The old value is copied first, because a later setenv may invalidate the pointer that getenv
    // returned.
    const std::string saved = old ? old : "";
    ::setenv("RVF_VFW_DRIVERS", "MP42", 1);
    CConverterDlg dlg;
    dlg.SetMessageSink(messages.Sink());
    Prepare(dlg, recording, avi, true);
    Button(dlg, "transferStart")->click();
    // Restores or removes the variable so later tests see the environment they started with.
    if (old) {
      ::setenv("RVF_VFW_DRIVERS", saved.c_str(), 1);
    } else {
      ::unsetenv("RVF_VFW_DRIVERS");
    }
  }
  EXPECT_EQ(messages.texts, (std::vector<std::string>{"Please select the RVF file first!",
                                                      "This computer doesn't support the CODEC!"}));
  // A missing compressor is reported before any output file is created.
  EXPECT_FALSE(fs::exists(avi));
}

// What every user of the dialog does first: open, save, "Transfer Start"
// with the codec list as it opens: an Indeo Video 5 file of every frame.
TEST_F(DialogTest, DefaultCodecChoiceWritesIndeo) {
  const std::string recording = MakeRecording(20, "MJPG", 640);
  const std::string avi = dir / "default.avi";
  CConverterDlg dlg;
  Messages messages;
  dlg.SetMessageSink(messages.Sink());
  Prepare(dlg, recording, avi, true);
  ASSERT_EQ(dlg.CodecIndex(), 0);
  Button(dlg, "transferStart")->click();
  EXPECT_TRUE(messages.texts.empty());
  EXPECT_EQ(dlg.LastResult().status, TransferStatus::Completed);
  EXPECT_EQ(dlg.LastResult().framesWritten, 20);
  // Two independent checks. The AVI parser checks the stream handler, the bitmap compression and
  // one chunk per frame. ffprobe decodes every frame separately.
  testsupport::AviFile info = testsupport::ParseAviFile(avi);
  ASSERT_TRUE(info.ok) << info.error;
  EXPECT_EQ(info.strh.fccHandler, testsupport::FourCC("iv50"));
  EXPECT_EQ(info.bih.compression, testsupport::FourCC("IV50"));
  EXPECT_EQ(info.chunks.size(), 20u);
  testsupport::ProbeResult probe = testsupport::ProbeVideo(avi);
  ASSERT_TRUE(probe.ran) << probe.output;
  EXPECT_EQ(probe.codec, "indeo5");
  EXPECT_EQ(probe.width, 640);
  EXPECT_EQ(probe.height, 480);
  EXPECT_EQ(probe.readFrames, 20) << probe.output;
}

TEST_F(DialogTest, TransferWritesEveryFrameAndStepsTheProgressBar) {
  const std::string recording = MakeRecording(24);
  const std::string avi = dir / "out.avi";
  CConverterDlg dlg;
  Messages messages;
  dlg.SetMessageSink(messages.Sink());
  Prepare(dlg, recording, avi);
  // A second start arriving from the transfer's own event pass is ignored.
  QMetaObject::invokeMethod(&dlg, [&] { Button(dlg, "transferStart")->click(); }, Qt::QueuedConnection);
  Button(dlg, "transferStart")->click();

  EXPECT_TRUE(messages.texts.empty());
  EXPECT_EQ(dlg.LastResult().status, TransferStatus::Completed);
  EXPECT_EQ(dlg.LastResult().framesWritten, 24);
  // After a completed transfer the progress bar stays at the frame count.
  EXPECT_EQ(dlg.findChild<QProgressBar*>("progress")->value(), 24);
  testsupport::AviFile info = testsupport::ParseAviFile(avi);
  EXPECT_TRUE(info.ok) << info.error;
  EXPECT_EQ(info.chunks.size(), 24u);
}

// A copy of a recording outside its archive, with another recording of the
// same camera and hour where the layout would look: the dialog converts the
// copy it was given and writes no hour log anywhere. A recording inside its
// archive keeps the recorder software's hour log.
TEST_F(DialogTest, TheRecordingChosenIsTheOneConverted) {
  // decoy shares the camera and hour with named but differs in frame count and seed. Only the
  // frame count shows which of the two was converted.
  testsupport::MjpgRecording named;  // camera 2, 2024-03-15 15:00, 9 frames
  testsupport::MjpgRecording decoy = named;
  decoy.frames = 5;
  decoy.seed = 2;
  // The decoy sits where the archive layout would put the recording. The named copy has the same
  // file name but sits in an unrelated folder.
  const std::string decoyPath = testsupport::LayoutPath(dir / "case", decoy);
  const std::string namedPath = dir / "case/a/b/2024031515_02.rvf";
  ASSERT_TRUE(testsupport::WriteMjpgRecording(decoyPath, decoy));
  ASSERT_TRUE(testsupport::WriteMjpgRecording(namedPath, named));

  Messages messages;
  {
    CConverterDlg dlg;
    dlg.SetMessageSink(messages.Sink());
    Prepare(dlg, namedPath, dir / "decoy.avi");
    Button(dlg, "transferStart")->click();
    EXPECT_EQ(dlg.LastResult().status, TransferStatus::Completed);
    EXPECT_EQ(dlg.LastResult().framesWritten, 9);
    // The result names the exact path the chooser gave, not the layout path.
    EXPECT_EQ(dlg.LastResult().identity.path, namedPath);
    EXPECT_EQ(dlg.findChild<QProgressBar*>("progress")->value(), 9);
    EXPECT_EQ(testsupport::ParseAviFile(dir / "decoy.avi").chunks.size(), 9u);
  }
  EXPECT_TRUE(messages.texts.empty());
  // Converting a copy outside the archive writes no .log, either beside the copy or beside the
  // layout recording.
  EXPECT_FALSE(fs::exists(dir / "case/a/b/2024031515_02.log"));
  EXPECT_FALSE(fs::exists(fs::path(decoyPath).replace_extension(".log")));

  {
    CConverterDlg dlg;
    dlg.SetMessageSink(messages.Sink());
    Prepare(dlg, decoyPath, dir / "archive.avi");
    Button(dlg, "transferStart")->click();
    EXPECT_EQ(dlg.LastResult().framesWritten, 5);
  }
  // Converting the recording inside its archive does leave a .log beside it.
  EXPECT_TRUE(fs::exists(fs::path(decoyPath).replace_extension(".log")));
}

// Frames that do not decode are written showing the picture before them,
// and the closing message lists them.
TEST_F(DialogTest, UndecodableFramesAreListedWhenTheTransferEnds) {
  testsupport::MjpgRecording shape;
  // Frame 4 is written so that it does not decode. All 9 default frames are still expected in the
  // output.
  shape.damagedFrame = 4;
  const std::string recording = dir / "damaged.rvf";
  ASSERT_TRUE(testsupport::WriteMjpgRecording(recording, shape));
  Messages messages;
  CConverterDlg dlg;
  dlg.SetMessageSink(messages.Sink());
  Prepare(dlg, recording, dir / "damaged.avi");
  Button(dlg, "transferStart")->click();
  EXPECT_EQ(dlg.LastResult().framesWritten, 9);
  ASSERT_EQ(messages.texts.size(), 1u);
  // rfind with a start position of 0 is a starts-with test: the message must open with the count
  // of undecodable frames.
  EXPECT_EQ(messages.texts[0].rfind("Converted with 1 undecodable frame;", 0), 0u) << messages.texts[0];
  EXPECT_NE(messages.texts[0].find("\nframe 4 (recorded 2024-03-15 15:00:00.667): the MJPG decoder"),
            std::string::npos)
      << messages.texts[0];
}

TEST_F(DialogTest, StopFromTheEventLoopEndsAfterTheCurrentFrame) {
  const std::string recording = MakeRecording(60);
  const std::string avi = dir / "stopped.avi";
  CConverterDlg dlg;
  Prepare(dlg, recording, avi);
  auto* progress = dlg.findChild<QProgressBar*>("progress");
  bool stopped = false;
  // The stopped flag makes sure the Stop click is queued only once, however often the value passes
  // 3.
  QObject::connect(progress, &QProgressBar::valueChanged, &dlg, [&](int v) {
    if (v == 3 && !stopped) {
      stopped = true;
      // Queuing the click delivers Stop through the event loop during the transfer, as a real
      // button press would arrive.
      QMetaObject::invokeMethod(&dlg, [&] { Button(dlg, "stop")->click(); }, Qt::QueuedConnection);
    }
  });
  Button(dlg, "transferStart")->click();

  EXPECT_EQ(dlg.LastResult().status, TransferStatus::Stopped);
  EXPECT_GE(dlg.LastResult().framesWritten, 3);
  EXPECT_LT(dlg.LastResult().framesWritten, 60);
  // After a stop the progress bar goes back to 0, unlike a completed transfer.
  EXPECT_EQ(progress->value(), 0);
  testsupport::AviFile info = testsupport::ParseAviFile(avi);
  EXPECT_TRUE(info.ok) << info.error;
  // The file holds exactly as many chunks as frames reported, so a stopped transfer leaves a
  // complete, parseable AVI.
  EXPECT_EQ(info.chunks.size(), static_cast<size_t>(dlg.LastResult().framesWritten));

  // A transfer after a Stop runs normally.
  Button(dlg, "transferStart")->click();
  // The same dialog and output path run a full 60-frame transfer after the stop.
  EXPECT_EQ(dlg.LastResult().status, TransferStatus::Completed);
  EXPECT_EQ(dlg.LastResult().framesWritten, 60);
}

TEST_F(DialogTest, OkDuringATransferEndsItThenTheDialog) {
  const std::string recording = MakeRecording(60);
  const std::string avi = dir / "ok.avi";
  CConverterDlg dlg;
  Prepare(dlg, recording, avi);
  auto* progress = dlg.findChild<QProgressBar*>("progress");
  QObject::connect(progress, &QProgressBar::valueChanged, &dlg, [&](int v) {
    // Queues an OK click when the progress value becomes 2, so OK arrives while the transfer is
    // running.
    if (v == 2) QMetaObject::invokeMethod(&dlg, [&] { Button(dlg, "ok")->click(); }, Qt::QueuedConnection);
  });
  int finished = -1;
  // finished carries the dialog's result code; -1 shows the signal never came.
  QObject::connect(&dlg, &QDialog::finished, &dlg, [&](int r) { finished = r; });
  dlg.show();
  Button(dlg, "transferStart")->click();

  EXPECT_EQ(dlg.LastResult().status, TransferStatus::Stopped);
  EXPECT_EQ(finished, QDialog::Accepted);
  EXPECT_FALSE(dlg.BuffersAllocated());
  EXPECT_FALSE(dlg.isVisible());
  testsupport::AviFile info = testsupport::ParseAviFile(avi);
  EXPECT_TRUE(info.ok) << info.error;
  EXPECT_EQ(info.chunks.size(), static_cast<size_t>(dlg.LastResult().framesWritten));
  // With the buffers gone nothing starts again.
  Button(dlg, "transferStart")->click();
  // The click does nothing: LastResult still holds the stopped transfer's frame count.
  EXPECT_EQ(dlg.LastResult().framesWritten, static_cast<int>(info.chunks.size()));
}

// Escape and Cancel must both end the dialog as Rejected and free its buffers.
TEST_F(DialogTest, EscapeAndCancelEndTheDialogAndFreeTheBuffers) {
  for (bool escape : {true, false}) {
    CConverterDlg dlg;
    dlg.show();
    int finished = -1;
    QObject::connect(&dlg, &QDialog::finished, &dlg, [&](int r) { finished = r; });
    if (escape)
      QTest::keyClick(&dlg, Qt::Key_Escape);
    else
      Button(dlg, "cancel")->click();
    EXPECT_EQ(finished, QDialog::Rejected);
    EXPECT_FALSE(dlg.BuffersAllocated());
  }
}

TEST_F(DialogTest, AboutBoxSaysWhatTheProgramIs) {
  gui::CAboutDlg about;
  QStringList texts;
  for (QLabel* l : about.findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.join("|").contains("Rvfexport"));
  // exec runs a modal event loop. The zero-delay timer accepts the box from inside that loop, so
  // exec returns Accepted instead of waiting for input.
  QTimer::singleShot(0, &about, [&] { about.accept(); });
  EXPECT_EQ(about.exec(), QDialog::Accepted);
}

}  // namespace

// Overwrite flag 0 keeps a platform the caller already chose. QApplication exists before any
// widget is built, and the codec library is initialised before the tests run and closed after
// them.
int main(int argc, char** argv) {
  // No display is needed, also when the test list is read at build time.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  KVX_CodecInit();
  const int result = RUN_ALL_TESTS();
  KVX_CodecClose();
  return result;
}
