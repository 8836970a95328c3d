// The main dialog: pick a recording ("Open"), optionally an output file
// ("Save Path"), a compressor ("Codec"), then "Transfer Start" and "Stop".
// It is the transfer driver's host: progress, messages, and one pass of the
// event loop per frame, which is how "Stop" reaches a running transfer.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "pipeline/Transfer.h"

class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace gui {

// What a file dialog is asked for; tests answer it without a window.
struct FileRequest {
  bool save = false;       // a save dialog (else open, existing files only)
  QString filter;          // e.g. "Rvf Files (*.Rvf);;All Files (*.*)"
  QString defaultSuffix;   // "rvf" or "avi"
  QString initialPath;     // the save dialog starts from the current output path
};
// The chosen full path, or an empty string when the user cancelled.
using FileChooser = std::function<QString(QWidget* parent, const FileRequest& request)>;
// Shows a message; by default a modal box with an OK button.
using MessageSink = std::function<void(QWidget* parent, const QString& text)>;

class CConverterDlg : public QDialog, public ITransferHost {
 public:
  explicit CConverterDlg(QWidget* parent = nullptr);
  ~CConverterDlg() override;

  // Handlers of the dialog's controls.
  void OnOpenRecording();
  void OnSavePath();
  void OnTransferStart();
  void OnStop();
  void OnCodecChanged(int index);
  void OnOK();
  void OnCancel();
  void OnAbout();

  void SetFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }
  void SetMessageSink(MessageSink sink) { m_messages = std::move(sink); }

  const std::string& RecordingPath() const { return m_strRecordingPath; }
  const std::string& AviPath() const { return m_strAviPath; }
  int CodecIndex() const { return m_nCodecIndex; }
  bool BuffersAllocated() const { return m_bBuffers; }
  bool IsTransferring() const { return m_driver.IsTransferring(); }
  const TransferResult& LastResult() const { return m_lastResult; }

  // ITransferHost
  void ShowMessage(const char* text) override;
  void SetProgressRange(int low, int high) override;
  void SetProgressStep(int step) override;
  void SetProgressPos(int pos) override;
  void StepProgress() override;
  void PumpOneMessage() override;
  void PauseBetweenFrames() override;

  // Enter, Escape and the close box end here, as "OK" and "Cancel" do.
  void accept() override { OnOK(); }
  void reject() override { OnCancel(); }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void BuildControls();
  // Ends the modal run with this result once no transfer runs; a running
  // transfer is stopped first and the dialog ends when it has returned.
  void EndDialog(int result);
  void ReportWriteFailure(const TransferResult& result);
  void ReportUndecodable(const TransferResult& result);

  QComboBox* m_codecCombo = nullptr;
  QProgressBar* m_progress = nullptr;
  QLineEdit* m_recordingEdit = nullptr;
  QLineEdit* m_aviEdit = nullptr;
  std::string m_strRecordingPath;
  std::string m_strAviPath;
  int m_nCodecIndex = 0;
  int m_nProgressStep = 1;
  bool m_bBuffers = false;
  int m_nPendingEnd = -1;  // the result to end with once the running transfer returns
  TransferResult m_lastResult;
  FileChooser m_chooser;
  MessageSink m_messages;
  // Owns the reader, the writer, the decoder and the picture buffers.
  CTransferDriver m_driver;
};

}  // namespace gui
