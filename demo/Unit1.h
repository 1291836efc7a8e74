// Unit1: the demonstration window.
//
// One window with two panes and three buttons: "Parse!" parses the left pane
// and shows the re-written document (or the fault) in the right pane, "Build!"
// shows a small document built in code, "Загрузить" loads a file into the left
// pane; the "Standard XML" box, off at start, makes Parse! and loading read
// standard XML. Everything shown comes from the library; the window only moves
// text between the panes and the library.
//
// The library works on 8-bit strings, the panes on Unicode. A pane's whole
// text is its lines joined by CR LF, encoded with the loaded file's encoding:
// the one its XML declaration names when the toolkit knows it, else UTF-8,
// else Latin-1 (one character per byte), whichever gives the file's bytes
// back unchanged, so that no byte of a file changes on its way to the parser.
#ifndef NXML_DEMO_UNIT1_H
#define NXML_DEMO_UNIT1_H

#include <QByteArray>
#include <QMargins>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "NXmlUtils.h"

namespace nxml {
struct TXMLDropped;
}

class QCheckBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QFileDialog;
class QLabel;
class QMimeData;
class QPlainTextEdit;
class QPushButton;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    /// Where the window stands and how big it is, frame and title bar included.
    static constexpr int OuterLeft = 69;
    static constexpr int OuterTop = 34;
    static constexpr int OuterWidth = 924;
    static constexpr int OuterHeight = 672;

    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The components, named (objectName too) as the window's description names
    // them, so that tests and tools find them.
    QPlainTextEdit* Memo1;     ///< input: the XML text "Parse!" reads
    QPlainTextEdit* Memo2;     ///< output of "Parse!" and "Build!"
    QPushButton* Button1;      ///< "Parse!"
    QPushButton* Button2;      ///< "Build!"
    QPushButton* Button3;      ///< "Загрузить"
    QCheckBox* CheckBox1;      ///< "Standard XML": Parse! and loading read standard XML
    QFileDialog* OpenDialog1;  ///< asks for the file to load
    QLabel* InputStatus;       ///< above the left pane: how a loaded file is shown
    QLabel* ResultStatus;      ///< above the right pane: where the last fault lies

    /// Chooses the file to load: true with its name, false when the user
    /// cancels. The default runs OpenDialog1; tests put their own in.
    using TFileChooser = std::function<bool(QString& fileName)>;
    void SetFileChooser(TFileChooser chooser);

    /// Loads a file into the left pane as "Загрузить" does after its dialog.
    /// On failure it reports the error, names the file, leaves the pane as it
    /// was and returns false.
    bool LoadFile(const QString& fileName);

    /// The encoding between the left pane and the library, as the toolkit
    /// names it: "UTF-8", "ISO-8859-1", "windows-1251", "Shift_JIS", ...
    QByteArray InputEncoding() const { return Encoding; }

    /// A pane's whole text: its lines joined by CR LF. Unlike toPlainText()
    /// it keeps every character of every line as stored.
    static QString PaneText(const QPlainTextEdit& pane);
    /// Turns every lone CR and every lone LF into CR LF; CR LF pairs and every
    /// other byte stay as they are.
    static QByteArray NormalizeLineBreaks(const QByteArray& bytes);

public slots:
    void Button1Click();  ///< "Parse!"
    void Button2Click();  ///< "Build!"
    void Button3Click();  ///< "Загрузить"

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void CreateComponents();
    void FitOuterGeometry();
    /// Runs a command's body; an exception it raises is reported in a message
    /// box instead of ending the program.
    void Guarded(const std::function<void()>& body);
    void ShowError(const QString& text);
    /// Shows a file's bytes in the left pane in the first encoding that
    /// gives them back unchanged and returns the line that says which.
    QString ShowInput(const QByteArray& fileBytes, const QString& fileName);
    /// ShowInput for a file with a UTF-16 byte-order mark.
    QString ShowUtf16(const QByteArray& fileBytes, const QString& fileName);
    /// Shows `bytes` decoded as `encoding` when that gives them back unchanged.
    bool TryShow(const QByteArray& bytes, const QByteArray& encoding);
    std::string InputBytes(int32_t* unencodable) const;
    int32_t Unencodable(const QString& text) const;
    QString FromLibrary(const std::string& bytes) const;
    int PanePosition(const std::string& input, int32_t bytePos) const;
    void PointAtFault(int panePosition);
    QString FaultNote(const std::string& input, const nxml::TXMLFault& fault) const;
    QString DroppedNote(const std::string& input, const nxml::TXMLDropped& dropped) const;
    bool HandleDrag(QEvent* e);

    QByteArray Encoding = "UTF-8";
    TFileChooser FileChooser;
    QMargins FittedMargins{-1, -1, -1, -1};
};

#endif  // NXML_DEMO_UNIT1_H
