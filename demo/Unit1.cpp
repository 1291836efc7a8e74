#include "Unit1.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <exception>
#include <new>

#include "NXmlParser.h"

namespace {

const QString kCaption = QStringLiteral("NIRVEL XML DEMO");
const char kLineBreak[] = "\r\n";

void PlacePane(QPlainTextEdit* pane, const QRect& geometry) {
    pane->setGeometry(geometry);
    pane->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    pane->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves to the next control, as in an ordinary form; the panes hold
    // XML, where a tab is rarely wanted.
    pane->setTabChangesFocus(true);
}

QPushButton* PlaceButton(QWidget* parent, const char* name, const QString& caption,
                         const QRect& geometry) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    return button;
}

// A pane's text replaced from the library: each CR LF starts a new line.
void SetPaneText(QPlainTextEdit& pane, const QString& text) {
    pane.setPlainText(text);
}

QString DroppedFile(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls()) return {};
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) return url.toLocalFile();
    }
    return {};
}

int Utf8Length(char32_t codePoint) {
    if (codePoint < 0x80) return 1;
    if (codePoint < 0x800) return 2;
    if (codePoint < 0x10000) return 3;
    return 4;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kCaption);
    // Asked for by name; where the font is missing the system's sans-serif
    // face stands in (DejaVu Sans on a plain Debian, 11 pixels high).
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    setAcceptDrops(true);

    CreateComponents();

    QFile sample(QStringLiteral(":/sample.xml"));
    if (sample.open(QIODevice::ReadOnly)) ShowInput(sample.readAll());
    SetPaneText(*Memo2, QStringLiteral("Memo2\r\n"));

    FitOuterGeometry();
}

TForm1::~TForm1() = default;

void TForm1::CreateComponents() {
    // Fixed positions in the client area; nothing is anchored or laid out,
    // so resizing the window moves nothing.
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    PlacePane(Memo1, QRect(0, 64, 449, 569));
    Memo2 = new QPlainTextEdit(this);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    PlacePane(Memo2, QRect(456, 64, 457, 569));

    Button1 = PlaceButton(this, "Button1", QStringLiteral("Parse!"), QRect(16, 32, 75, 25));
    Button2 = PlaceButton(this, "Button2", QStringLiteral("Build!"), QRect(456, 32, 75, 25));
    Button3 = PlaceButton(this, "Button3", QStringLiteral("Загрузить"), QRect(136, 32, 75, 25));
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);

    InputStatus = new QLabel(this);
    InputStatus->setObjectName(QStringLiteral("InputStatus"));
    InputStatus->setGeometry(16, 8, 433, 17);
    ResultStatus = new QLabel(this);
    ResultStatus->setObjectName(QStringLiteral("ResultStatus"));
    ResultStatus->setGeometry(456, 8, 457, 17);

    setTabOrder(Memo1, Memo2);
    setTabOrder(Memo2, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);

    // The toolkit's own dialog with nothing set: no title, no filter, no
    // folder. The widget-based one looks and behaves the same everywhere.
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);

    // A file dropped on a pane loads; a dropped piece of text is still
    // inserted by the pane itself.
    Memo1->viewport()->installEventFilter(this);
    Memo2->viewport()->installEventFilter(this);
}

// ---------------------------------------------------------------------------
// Text between the panes and the library
// ---------------------------------------------------------------------------

QString TForm1::PaneText(const QPlainTextEdit& pane) {
    QString text;
    for (QTextBlock block = pane.document()->begin(); block.isValid(); block = block.next()) {
        if (block != pane.document()->begin()) text += QLatin1String(kLineBreak);
        text += block.text();
    }
    return text;
}

QByteArray TForm1::NormalizeLineBreaks(const QByteArray& bytes) {
    QByteArray result;
    result.reserve(bytes.size() + bytes.size() / 16);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            result += kLineBreak;
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            result += kLineBreak;
        } else {
            result += c;
        }
    }
    return result;
}

void TForm1::ShowInput(const QByteArray& bytes) {
    // A BOM is a character like any other here: the pane keeps it and the
    // parser steps over it.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QString asUtf8 = utf8.decode(bytes);
    bool latin1 = utf8.hasError();
    if (!latin1) {
        SetPaneText(*Memo1, asUtf8);
        // The pane makes a line break of some characters (U+2029); such a
        // file is shown byte by byte instead, so that parsing sees its bytes.
        latin1 = PaneText(*Memo1).toUtf8() != bytes;
    }
    if (latin1) SetPaneText(*Memo1, QString::fromLatin1(bytes));
    Codec = latin1 ? TTextCodec::Latin1 : TTextCodec::Utf8;
}

std::string TForm1::InputBytes(int32_t* unencodable) const {
    const QString text = PaneText(*Memo1);
    *unencodable = 0;
    QByteArray bytes;
    if (Codec == TTextCodec::Latin1) {
        for (const QChar c : text) {
            if (c.unicode() > 0xFF) ++*unencodable;
        }
        bytes = text.toLatin1();  // one byte per character; '?' for the rest
    } else {
        bytes = text.toUtf8();
    }
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString TForm1::FromLibrary(const std::string& bytes) const {
    const auto size = static_cast<qsizetype>(bytes.size());
    return Codec == TTextCodec::Latin1 ? QString::fromLatin1(bytes.data(), size)
                                       : QString::fromUtf8(bytes.data(), size);
}

// The character position in the left pane of a 1-based byte position of the
// text InputBytes gives; a position inside a line break or a multi-byte
// character counts as the position before it.
int TForm1::PanePosition(int32_t bytePos) const {
    const QTextDocument* doc = Memo1->document();
    int64_t offset = std::max<int64_t>(bytePos, 1) - 1;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QString line = block.text();
        int chars = 0;
        while (chars < line.size()) {
            char32_t codePoint = line[chars].unicode();
            int units = 1;
            if (line[chars].isHighSurrogate() && chars + 1 < line.size() &&
                line[chars + 1].isLowSurrogate()) {
                codePoint = QChar::surrogateToUcs4(line[chars], line[chars + 1]);
                units = 2;
            }
            const int bytes = Codec == TTextCodec::Latin1 ? units : Utf8Length(codePoint);
            if (offset < bytes) return block.position() + chars;
            offset -= bytes;
            chars += units;
        }
        if (offset < 2 || !block.next().isValid()) return block.position() + chars;
        offset -= 2;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

void TForm1::Button1Click() {
    Guarded([this] {
        int32_t unencodable = 0;
        const std::string input = InputBytes(&unencodable);

        nxml::TXMLParser doc;
        doc.SetXML(input);
        const int32_t code = nxml::XMLErrorCode;
        const int32_t pos = nxml::XMLErrorPos;
        const bool failed = code != nxml::xeOK;
        const QString result = FromLibrary(
            failed ? nxml::XMLErrorText(code) + " at " + std::to_string(pos) : doc.GetXML());
        const QString caption = FromLibrary(doc.Name);

        QString note;
        int faultCursor = 0;
        if (failed) {
            const nxml::TLineColumn at = nxml::XMLLineColumn(input, pos);
            note = tr("Fault at line %1, column %2 of the left pane").arg(at.Line).arg(at.Column);
            faultCursor = PanePosition(pos);
        }
        if (unencodable > 0) {
            if (!note.isEmpty()) note += QStringLiteral("; ");
            note += tr("%n character(s) beyond Latin-1 parsed as '?'", nullptr, unencodable);
        }

        SetPaneText(*Memo2, result);
        setWindowTitle(caption);
        ResultStatus->setText(note);
        if (failed) {
            QTextCursor cursor = Memo1->textCursor();
            cursor.setPosition(faultCursor);
            Memo1->setTextCursor(cursor);
            Memo1->ensureCursorVisible();
            Memo1->setFocus();
        }
    });
}

void TForm1::Button2Click() {
    Guarded([this] {
        nxml::TXMLParser doc("MyFirstXML");
        doc.Version = "1.0";
        doc.Encoding = "windows-1251";
        nxml::TXMLNode* first = doc.NewNode("Subnode1");
        if (first == nullptr) throw std::bad_alloc();  // refused only when memory ran out
        first->Params.SetValue("Param1", "1");
        first->Params.SetValue("Param2", "2");
        first->NewNode("SubSubNode1");
        first->NewNode("SubSubNode2");
        nxml::TXMLNode* second = doc.NewNode("Subnode2");
        if (second == nullptr) throw std::bad_alloc();
        second->NewNode("SubSubNode3");
        second->NewNode("SubSubNode4");

        const std::string text = doc.GetXML();
        SetPaneText(*Memo2, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        ResultStatus->clear();
    });
}

void TForm1::Button3Click() {
    Guarded([this] {
        QString fileName;
        const bool chosen = FileChooser ? FileChooser(fileName) : [&] {
            if (OpenDialog1->exec() != QDialog::Accepted) return false;
            const QStringList files = OpenDialog1->selectedFiles();
            if (files.isEmpty()) return false;
            fileName = files.first();
            return true;
        }();
        if (chosen) LoadFile(fileName);
    });
}

void TForm1::SetFileChooser(TFileChooser chooser) {
    FileChooser = std::move(chooser);
}

bool TForm1::LoadFile(const QString& fileName) {
    const QString shownName = QDir::toNativeSeparators(fileName);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowError(tr("Cannot open file \"%1\". %2").arg(shownName, file.errorString()));
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        ShowError(tr("Cannot read file \"%1\". %2").arg(shownName, file.errorString()));
        return false;
    }
    ShowInput(NormalizeLineBreaks(bytes));
    ResultStatus->clear();
    if (Codec == TTextCodec::Latin1) {
        InputStatus->setText(tr("%1 is not valid UTF-8: shown and parsed as Latin-1, byte for byte")
                                 .arg(QFileInfo(fileName).fileName()));
        InputStatus->setToolTip(shownName);
    } else {
        InputStatus->clear();
        InputStatus->setToolTip(QString());
    }
    return true;
}

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

void TForm1::Guarded(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::bad_alloc&) {
        ShowError(tr("Out of memory: the command was not completed."));
    } catch (const std::exception& e) {
        ShowError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowError(tr("The command failed with an unknown error."));
    }
}

void TForm1::ShowError(const QString& text) {
    // Window-modal but not blocking: the event loop goes on, the handler
    // returns, and the panes stay as they were.
    try {
        auto* box = new QMessageBox(QMessageBox::Critical, kCaption, text, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    } catch (...) {
        // Nothing more can be done without memory; the window lives on.
    }
}

// ---------------------------------------------------------------------------
// Window events
// ---------------------------------------------------------------------------

// The window's size and position are meant with frame and title bar. The
// frame is known only once the window system has framed the window, so the
// client size is set again whenever the frame's width changes.
void TForm1::FitOuterGeometry() {
    const QRect client = geometry();
    const QRect outer = frameGeometry();
    const QMargins frame(client.left() - outer.left(), client.top() - outer.top(),
                         outer.right() - client.right(), outer.bottom() - client.bottom());
    if (frame == FittedMargins) return;
    FittedMargins = frame;
    resize(OuterWidth - frame.left() - frame.right(), OuterHeight - frame.top() - frame.bottom());
    move(OuterLeft, OuterTop);
}

bool TForm1::event(QEvent* e) {
    const bool handled = QWidget::event(e);
    switch (e->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize: FitOuterGeometry(); break;
        default: break;
    }
    return handled;
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
    switch (e->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            if (HandleDrag(e)) return true;
            break;
        default: break;
    }
    return QWidget::eventFilter(watched, e);
}

void TForm1::dragEnterEvent(QDragEnterEvent* e) {
    HandleDrag(e);
}
void TForm1::dragMoveEvent(QDragMoveEvent* e) {
    HandleDrag(e);
}
void TForm1::dropEvent(QDropEvent* e) {
    HandleDrag(e);
}

bool TForm1::HandleDrag(QEvent* e) {
    auto* drop = static_cast<QDropEvent*>(e);  // QDragEnterEvent and QDragMoveEvent derive from it
    const QString fileName = DroppedFile(drop->mimeData());
    if (fileName.isEmpty()) return false;
    drop->acceptProposedAction();
    if (e->type() == QEvent::Drop) Guarded([&] { LoadFile(fileName); });
    return true;
}
