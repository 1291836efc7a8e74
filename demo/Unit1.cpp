#include "Unit1.h"

#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>
#include <exception>
#include <new>
#include <string_view>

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

// Decoders keep a byte-order mark as a character, so that encoding the text
// again gives it back.
QStringDecoder DecoderFor(const QByteArray& encoding) {
    return QStringDecoder(encoding.constData(), QStringConverter::Flag::ConvertInitialBom);
}

QByteArray Encode(const QByteArray& encoding, const QString& text, bool* failed = nullptr) {
    QStringEncoder encoder(encoding.constData());
    const QByteArray bytes = encoder.encode(text);
    if (failed != nullptr) *failed = encoder.hasError();
    return bytes;
}

std::string_view View(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<size_t>(bytes.size())};
}

// "Standard XML" ticked: every option of the library that reads standard XML.
void ApplyReadingOptions(bool standardXml, nxml::TXMLParser& doc) {
    doc.AcceptDoctype = standardXml;
    doc.AcceptBlanks = standardXml;
}

// The encoding the XML declaration at the start of `bytes` names, read by the
// library as "Parse!" would read it; empty when there is none. Only the
// declaration is parsed; the window reads each document's own fault record,
// so the thread's status this parse leaves matters to nobody.
QByteArray DeclaredEncoding(const QByteArray& bytes, bool standardXml) {
    constexpr int32_t kDeclarationRoom = 1024;
    const std::string_view text = View(bytes);
    const int32_t room = static_cast<int32_t>(std::min<qsizetype>(bytes.size(), kDeclarationRoom));
    const int32_t end = nxml::FindStr("?>", text, {1, room});
    if (end == 0) return {};
    nxml::TXMLParser declaration;
    ApplyReadingOptions(standardXml, declaration);
    declaration.SetXML(text.substr(0, static_cast<size_t>(end) + 1));
    return QByteArray::fromStdString(declaration.Encoding);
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
    if (sample.open(QIODevice::ReadOnly)) ShowInput(sample.readAll(), QString());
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
    // In the free stretch of the button row between "Загрузить" and the end
    // of the left pane; off at start, so that "Parse!" follows the rules.
    CheckBox1 = new QCheckBox(QStringLiteral("Standard XML"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setGeometry(232, 32, 121, 25);
    CheckBox1->setToolTip(
        QStringLiteral("Parse! and Загрузить read standard XML: a <!DOCTYPE ...> declaration, "
                       "processing instructions, blanks around '=' and before the '>' of an "
                       "end tag"));

    InputStatus = new QLabel(this);
    InputStatus->setObjectName(QStringLiteral("InputStatus"));
    InputStatus->setGeometry(16, 8, 433, 17);
    ResultStatus = new QLabel(this);
    ResultStatus->setObjectName(QStringLiteral("ResultStatus"));
    // Two lines above the right pane: a fault's place, its reason and a hint
    // are often longer than one.
    ResultStatus->setGeometry(456, 1, 457, 30);
    ResultStatus->setWordWrap(true);

    setTabOrder(Memo1, Memo2);
    setTabOrder(Memo2, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, CheckBox1);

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

bool TForm1::TryShow(const QByteArray& bytes, const QByteArray& encoding) {
    QStringDecoder decoder = DecoderFor(encoding);
    if (!decoder.isValid()) return false;
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return false;
    SetPaneText(*Memo1, text);
    // Decoders that skip or replace bytes without saying so, and characters
    // the pane makes a line break of (U+2029), show in the round trip.
    if (Encode(encoding, PaneText(*Memo1)) != bytes) return false;
    Encoding = decoder.name();
    return true;
}

QString TForm1::ShowInput(const QByteArray& fileBytes, const QString& fileName) {
    if (nxml::XMLUtf16Order(View(fileBytes)) != nxml::TUtf16Order::None) {
        return ShowUtf16(fileBytes, fileName);
    }
    const QByteArray bytes = NormalizeLineBreaks(fileBytes);
    const QByteArray declared = DeclaredEncoding(bytes, CheckBox1->isChecked());
    if (!declared.isEmpty() && TryShow(bytes, declared)) {
        return tr("%1: %2, as its declaration says").arg(fileName, QString::fromLatin1(Encoding));
    }
    QString usedInstead = tr("UTF-8");
    if (!TryShow(bytes, "UTF-8")) {
        // One character per byte gives every byte back; the pane's line
        // breaks are the file's CR LF pairs.
        SetPaneText(*Memo1, QString::fromLatin1(bytes));
        Encoding = "ISO-8859-1";
        usedInstead = tr("Latin-1, byte for byte");
    }
    if (declared.isEmpty()) {
        return Encoding == "UTF-8"
                   ? tr("%1: UTF-8").arg(fileName)
                   : tr("%1 is not valid UTF-8: shown and parsed as Latin-1, byte for byte")
                         .arg(fileName);
    }
    const QString name = QString::fromLatin1(declared);
    return DecoderFor(declared).isValid()
               ? tr("%1 is not valid %2 as declared: shown and parsed as %3")
                     .arg(fileName, name, usedInstead)
               : tr("%1 declares %2, which cannot be decoded here: shown and parsed as %3")
                     .arg(fileName, name, usedInstead);
}

// The library decodes the file, as for the command-line tool; what it cannot
// decode is shown byte for byte, with the place and the reason.
QString TForm1::ShowUtf16(const QByteArray& fileBytes, const QString& fileName) {
    std::string utf8;
    nxml::TUnicodeFault fault{};
    if (nxml::XMLUtf16ToUtf8(View(fileBytes), utf8, fault) &&
        TryShow(NormalizeLineBreaks(QByteArray::fromStdString(utf8)), "UTF-8")) {
        return tr("%1: UTF-16 (byte-order mark), shown decoded and parsed as UTF-8").arg(fileName);
    }
    SetPaneText(*Memo1, QString::fromLatin1(NormalizeLineBreaks(fileBytes)));
    Encoding = "ISO-8859-1";
    const QString why =
        fault.Where == 0 ? tr("it holds a character the pane cannot keep as it is")
                         : tr("byte %1: %2").arg(fault.Where).arg(QString::fromUtf8(fault.Reason));
    return tr("%1 has a UTF-16 byte-order mark but cannot be shown decoded (%2): shown and "
              "parsed as Latin-1, byte for byte")
        .arg(fileName, why);
}

std::string TForm1::InputBytes(int32_t* unencodable) const {
    const QString text = PaneText(*Memo1);
    bool failed = false;
    const QByteArray bytes = Encode(Encoding, text, &failed);  // a stand-in for what it cannot
    *unencodable = failed ? Unencodable(text) : 0;
    return bytes.toStdString();
}

// How many characters of `text` the input encoding has no bytes for.
int32_t TForm1::Unencodable(const QString& text) const {
    int32_t count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype units =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2
                                                                                             : 1;
        bool failed = false;
        Encode(Encoding, text.mid(i, units), &failed);
        if (failed) ++count;
        i += units - 1;
    }
    return count;
}

QString TForm1::FromLibrary(const std::string& bytes) const {
    QStringDecoder decoder = DecoderFor(Encoding);
    return decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// The character position in the left pane of a 1-based byte position of
// `input`, the text InputBytes gave; a position inside a line break or a
// multi-byte character counts as the position before it.
int TForm1::PanePosition(const std::string& input, int32_t bytePos) const {
    const size_t before = static_cast<size_t>(std::max<int32_t>(bytePos, 1) - 1);
    QStringDecoder decoder = DecoderFor(Encoding);
    // A character cut short at the end stays in the decoder, undecoded.
    QString text = decoder.decode(
        QByteArrayView(input.data(), static_cast<qsizetype>(std::min(before, input.size()))));
    if (text.endsWith(QLatin1Char('\r'))) text.chop(1);
    // The pane's document counts a line break as one position.
    return static_cast<int>(text.size() - text.count(QLatin1String(kLineBreak)));
}

// The caret at the fault, its line in the middle of the left pane, and the
// pane focused. A window that is not active draws no caret and gives no pane
// the focus (on a screen without a window manager, say), so the window asks
// to be active as well: the user has just pressed one of its buttons.
void TForm1::PointAtFault(int panePosition) {
    QTextCursor cursor = Memo1->textCursor();
    cursor.setPosition(panePosition);
    Memo1->setTextCursor(cursor);
    Memo1->centerCursor();
    activateWindow();
    Memo1->setFocus(Qt::OtherFocusReason);
}

// "Fault at line 5, column 13 of the left pane: attribute value is not in
// quotes", from the document's fault record, and a hint when the library
// says that the check box would read past the fault.
QString TForm1::FaultNote(const std::string& input, const nxml::TXMLFault& fault) const {
    const nxml::TLineColumn at = nxml::XMLLineColumn(input, fault.Where);
    QString note = tr("Fault at line %1, column %2 of the left pane").arg(at.Line).arg(at.Column);
    if (fault.Reason != nullptr && *fault.Reason != '\0') {
        note += QStringLiteral(": ") + QString::fromUtf8(fault.Reason);
    }
    if (fault.NeedsStandardXml && !CheckBox1->isChecked()) {
        note +=
            tr("; the document uses standard XML that is read only on request: tick "
               "\"Standard XML\"");
    }
    return note;
}

// "Not parsed from line 3, column 1 of the left pane: text after the document
// element": a parse without fault may still leave part of the text out of
// the tree (or make an element up for a text without one), and the right
// pane alone does not show that. Empty when the parse kept everything.
QString TForm1::DroppedNote(const std::string& input, const nxml::TXMLDropped& dropped) const {
    if (dropped.Where == 0) return {};
    const nxml::TLineColumn at = nxml::XMLLineColumn(input, dropped.Where);
    return tr("Not parsed from line %1, column %2 of the left pane: %3")
        .arg(at.Line)
        .arg(at.Column)
        .arg(QString::fromUtf8(dropped.Reason));
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

namespace {

// The wait cursor while a command reads, parses and fills the panes: a big
// document takes seconds, during which the window does not redraw.
class BusyCursor {
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

void TForm1::Button1Click() {
    Guarded([this] {
        const BusyCursor busy;
        int32_t unencodable = 0;
        const std::string input = InputBytes(&unencodable);

        nxml::TXMLParser doc;
        ApplyReadingOptions(CheckBox1->isChecked(), doc);
        doc.SetXML(input);
        const nxml::TXMLFault fault = doc.Fault();
        const bool failed = fault.Code != nxml::xeOK;
        const QString result =
            FromLibrary(failed ? nxml::XMLErrorText(fault.Code) + " at " + std::to_string(fault.Pos)
                               : doc.GetXML());
        const QString caption = FromLibrary(doc.Name);

        QString note = failed ? FaultNote(input, fault) : DroppedNote(input, doc.Dropped());
        if (unencodable > 0) {
            if (!note.isEmpty()) note += QStringLiteral("; ");
            const QString encoding = QString::fromLatin1(Encoding);
            note += unencodable == 1
                        ? tr("1 character that %1 cannot encode was replaced").arg(encoding)
                        : tr("%1 characters that %2 cannot encode were replaced")
                              .arg(unencodable)
                              .arg(encoding);
        }

        SetPaneText(*Memo2, result);
        setWindowTitle(caption);
        ResultStatus->setText(note);
        if (failed) PointAtFault(PanePosition(input, fault.Where));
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
    const BusyCursor busy;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        ShowError(tr("Cannot read file \"%1\". %2").arg(shownName, file.errorString()));
        return false;
    }
    InputStatus->setText(ShowInput(bytes, QFileInfo(fileName).fileName()));
    InputStatus->setToolTip(shownName);
    ResultStatus->clear();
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
