// Unit1: the demonstration window.
//
// One window with two panes and three buttons: "Parse!" parses the left pane
// and shows the re-written document (or the fault) in the right pane, "Build!"
// shows a small document built in code, "Загрузить" loads a file into the left
// pane. Everything shown comes from the library; the window only moves text
// between the panes and the library.
//
// The library works on 8-bit strings, the panes on Unicode. A pane's whole
// text is its lines joined by CR LF, encoded as UTF-8, or as Latin-1 (one
// character per byte) when the loaded file was not valid UTF-8, so that no
// byte of such a file changes on its way to the parser.
#ifndef NXML_DEMO_UNIT1_H
#define NXML_DEMO_UNIT1_H

#include <QByteArray>
#include <QMargins>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QFileDialog;
class QLabel;
class QMimeData;
class QPlainTextEdit;
class QPushButton;

/// How a pane's characters become the bytes the library reads.
enum class TTextCodec {
    Utf8,
    Latin1,  ///< one character per byte; for files that are not valid UTF-8
};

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

    /// The codec between the left pane and the library.
    TTextCodec InputCodec() const { return Codec; }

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
    /// Shows the bytes of a file in the left pane and picks the codec that
    /// gives them back unchanged.
    void ShowInput(const QByteArray& bytes);
    std::string InputBytes(int32_t* unencodable) const;
    QString FromLibrary(const std::string& bytes) const;
    int PanePosition(int32_t bytePos) const;
    bool HandleDrag(QEvent* e);

    TTextCodec Codec = TTextCodec::Utf8;
    TFileChooser FileChooser;
    QMargins FittedMargins{-1, -1, -1, -1};
};

#endif  // NXML_DEMO_UNIT1_H
