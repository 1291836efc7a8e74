// The demonstration window, driven headless (offscreen platform): layout and
// start-up state, the three commands, loading and dropping files, faults.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "NXmlParser.h"
#include "TestSupport.h"
#include "Unit1.h"

namespace {

const QString kBuildText = QString::fromLatin1(nxml::testing::kBuildText);

// Parses with the library alone, its options left at their defaults. XMLLastFault takes no parser,
// so it is read right after the parse it is meant to describe, before another can run.
nxml::TXMLFault LibraryFault(const char* document) {
    nxml::TXMLParser doc;
    doc.SetXML(document);
    return nxml::XMLLastFault();
}

// An unreadable file gives an empty array, so a test should check for that before it compares, or
// two empty texts could agree.
QByteArray SampleBytes() {
    QFile file(QStringLiteral(NXML_SAMPLE_FILE));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Googletest builds a new fixture for each test, so each one gets a fresh window, showing its
// start-up state, and an empty folder of its own.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TForm1>();
        form->show();
        // Showing a window is asynchronous. Frame, layout and caret checks need it on the screen,
        // so each test waits for that first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        ASSERT_TRUE(dir.isValid());
    }

    QString Left() const { return TForm1::PaneText(*form->Memo1); }
    QString Right() const { return TForm1::PaneText(*form->Memo2); }

    // Goes through the real button, so the signal connection is tested as well. click() returns
    // after the handler has run, and the panes can be read at once.
    void Parse(const QString& text) {
        form->Memo1->setPlainText(text);
        form->Button1->click();
    }

    // The file is closed when the QFile goes out of scope, so the whole content is on disk before
    // the path is used. Writing the same name again replaces the content, which the loops over
    // cases rely on.
    QString WriteFile(const char* name, const QByteArray& bytes) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Loads through "Загрузить" with the file choice put in by the test.
    void LoadThroughButton(const QString& path) {
        // The path is captured by value because the window keeps the chooser after this function
        // has returned.
        form->SetFileChooser([path](QString& fileName) {
            fileName = path;
            return true;
        });
        form->Button3->click();
    }

    // The text of the one message box the window shows, which is then closed;
    // empty when there is none.
    QString TakeMessage() {
        const QList<QMessageBox*> boxes = form->findChildren<QMessageBox*>();
        // Two or more boxes give an empty text as well, so a test that expects a message also
        // fails when there are too many.
        if (boxes.size() != 1) return {};
        const QString text = boxes.front()->text();
        boxes.front()->close();
        // No event loop runs between the steps of a test, so a deletion that close() merely posted
        // has to be delivered here. Otherwise the closed box would still be found as a child by
        // the next call.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return text;
    }

    // Declared before the window, so it is destroyed after it: the folder is removed only when the
    // window is gone.
    QTemporaryDir dir;
    std::unique_ptr<TForm1> form;
};

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

TEST_F(Window, StandsWhereAndHowItIsDescribed) {
    EXPECT_EQ(form->windowTitle(), "NIRVEL XML DEMO");
    EXPECT_EQ(form->frameGeometry(), QRect(69, 34, 924, 672)) << "outer size, frame included";

    // The caption is compared only for buttons and the check box; the panes leave it empty.
    // Geometry is relative to the parent widget.
    struct Control {
        const char* name;
        QRect geometry;
        QString caption;
    };
    const std::vector<Control> controls = {
        {"Memo1", {0, 64, 449, 569}, {}},
        {"Memo2", {456, 64, 457, 569}, {}},
        {"Button1", {16, 32, 75, 25}, QStringLiteral("Parse!")},
        {"Button2", {456, 32, 75, 25}, QStringLiteral("Build!")},
        {"Button3", {136, 32, 75, 25}, QStringLiteral("Загрузить")},
        {"CheckBox1", {232, 32, 121, 25}, QStringLiteral("Standard XML")},
    };
    for (const Control& c : controls) {
        auto* widget = form->findChild<QWidget*>(QLatin1String(c.name));
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            EXPECT_EQ(button->text(), c.caption) << c.name;
        }
        // Checks the expected rectangles against each other. As each widget was just compared with
        // its own, the widgets do not overlap either: Memo1 covers x 0 to 448, and Memo2 begins at
        // 456.
        for (const Control& other : controls) {
            if (&other != &c) {
                EXPECT_FALSE(c.geometry.intersects(other.geometry)) << c.name << other.name;
            }
        }
        if (auto* pane = qobject_cast<QPlainTextEdit*>(widget)) {
            EXPECT_EQ(pane->lineWrapMode(), QPlainTextEdit::WidgetWidth) << c.name;
            EXPECT_EQ(pane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << c.name;
            EXPECT_EQ(pane->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn) << c.name;
        }
    }
    EXPECT_FALSE(form->CheckBox1->isChecked()) << "the rules exactly, until asked";
    EXPECT_EQ(form->findChild<QFileDialog*>(QStringLiteral("OpenDialog1")), form->OpenDialog1);
    EXPECT_FALSE(form->OpenDialog1->isVisible());

    // font() gives the family that was asked for, installed or not. QFontInfo below gives the one
    // really used, which depends on the machine, so only its presence is checked.
    EXPECT_EQ(form->font().family(), "MS Sans Serif");
    EXPECT_EQ(form->font().pointSize(), 8);
    EXPECT_EQ(form->Memo1->font(), form->font()) << "the controls inherit the window's font";
    EXPECT_FALSE(QFontInfo(form->font()).family().isEmpty());

    // Tab order: Memo1, Memo2, Button1, Button2, Button3, CheckBox1, and round again.
    std::vector<QWidget*> order;
    // The focus chain is a ring that also holds widgets Tab does not stop at, so these are
    // filtered out by focus policy and by window. The limit of 20 keeps the collection bounded
    // should the walk not come back to Memo1.
    QWidget* w = form->Memo1;
    do {
        if (w->focusPolicy() & Qt::TabFocus && w->window() == form.get()) order.push_back(w);
        w = w->nextInFocusChain();
    } while (w != form->Memo1 && order.size() < 20);
    EXPECT_EQ(order, (std::vector<QWidget*>{form->Memo1, form->Memo2, form->Button1, form->Button2,
                                            form->Button3, form->CheckBox1}));
}

TEST_F(Window, StartsWithTheSampleAndMemo2) {
    const QByteArray sample = SampleBytes();
    ASSERT_FALSE(sample.isEmpty());
    // The sample is plain ASCII with CR LF throughout, so showing it changes nothing and the pane
    // must give back the file byte for byte.
    EXPECT_EQ(Left().toUtf8(), sample);
    EXPECT_EQ(Left().count(QStringLiteral("\r\n")), 518);
    EXPECT_TRUE(Left().endsWith(QStringLiteral("\r\n")));
    EXPECT_EQ(Right(), "Memo2\r\n");
}

// ---------------------------------------------------------------------------
// "Build!" and "Parse!"
// ---------------------------------------------------------------------------

TEST_F(Window, BuildShowsTheSameDocumentEachTimeAndKeepsTheCaption) {
    // This parse sets the caption to "root", so the loop can tell that building leaves it alone.
    // The second click shows that nothing from the first build is added to the next.
    Parse(QStringLiteral("<root/>"));
    form->Memo1->setPlainText(QStringLiteral("left alone"));
    for (int click = 0; click < 2; ++click) {
        form->Button2->click();
        EXPECT_EQ(Right(), kBuildText);
        EXPECT_EQ(Right().size(), 225);
        EXPECT_EQ(form->windowTitle(), "root");
        EXPECT_EQ(Left(), "left alone");
    }
}

TEST_F(Window, ParseOfTheSampleShowsTheRewrittenDocument) {
    form->Button1->click();
    const QString right = Right();
    EXPECT_TRUE(
        right.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n")));
    EXPECT_EQ(form->windowTitle(), "Workspace");
    EXPECT_TRUE(form->ResultStatus->text().isEmpty());

    // The pane shows exactly what the library writes for the pane's bytes.
    nxml::TXMLParser doc;
    doc.SetXML(SampleBytes().toStdString());
    // XMLErrorCode is shared by the whole library and is read here for the SetXML call just above.
    // Without this check, the comparison could run on a failed parse.
    ASSERT_EQ(nxml::XMLErrorCode, nxml::xeOK);
    EXPECT_EQ(right.toStdString(), doc.GetXML());

    // Declaration, 344 elements on a line each, and an end line for each of
    // the 89 elements with children; two values keep their CR LF.
    EXPECT_EQ(right.count(QStringLiteral("\r\n")), 1 + 344 + 89 + 2);
    EXPECT_TRUE(right.contains(QStringLiteral("hosts=\"db1.example.org,\r\ndb1b.example.org\"")));
    // An element that held only a line break comes back self-closing.
    EXPECT_TRUE(right.contains(QStringLiteral("\r\n   <Menu name=\"recent\"/>\r\n")));
    // A start tag written over seven lines comes back on one line.
    EXPECT_TRUE(
        right.contains(QStringLiteral("<Form name=\"frm_main\" caption=\"Stock room\" "
                                      "left=\"69\" top=\"34\" width=\"924\"")));
    EXPECT_EQ(Left().toUtf8(), SampleBytes()) << "Parse! never changes the left pane";
}

// One input with all that the window should show for it. The caption is compared after a fault
// too, and the cursor only when faultLine is above 0.
struct ParseCase {
    const char* input;  // UTF-8
    const char* right;  // what the right pane then holds
    const char* caption;
    int faultLine;  // 0: no fault; -1: where the library puts it (an attribute's fault)
    int faultColumn;
    int faultCursor;  // the left pane's cursor position after a fault
};

TEST_F(Window, ParseShowsTheDocumentOrTheFault) {
    const std::vector<ParseCase> cases = {
        {"", "\r\n\r\n", "", 0, 0, 0},
        {"hello", "\r\nhello\r\n", "", 0, 0, 0},
        {"<r/>", "\r\n<r/>\r\n", "r", 0, 0, 0},
        {"<?xml ?>\r\n<r a=\"1\r\n2\"/>", "\r\n<r a=\"1\r\n2\"/>\r\n", "r", 0, 0, 0},
        {"<a><b></b>", "XML ERROR: NO LAST TAG at 1", "", 1, 1, 0},
        {"<r><a><b></a></r>", "XML ERROR: NO LAST TAG at 7", "r", 1, 7, 6},
        {"<a>1 < 2</a>", "XML ERROR: WRONG TAG at 6", "a", 1, 6, 5},
        {"</a>", "XML ERROR: WRONG TAG at 1", "", 1, 1, 0},
        {"<?xml version=1.0?><r/>", "XML ERROR: WRONG PARAMETER at 1", "", -1, 0, 0},
        {"<r>\r\n <a b=1/></r>", "XML ERROR: WRONG PARAMETER at 0", "r", -1, 0, 0},
        // Bytes and characters part ways: "é" is two bytes, CR LF two more.
        {"<a>\r\n\xC3\xA9 < 2</a>", "XML ERROR: WRONG TAG at 9", "a", 2, 4, 6},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.input);
        const QString input = QString::fromUtf8(c.input);
        // The second round must give the same result, so a fault or a caption from the first parse
        // may not carry over.
        for (int click = 0; click < 2; ++click) {
            Parse(input);
            EXPECT_EQ(Right(), QString::fromUtf8(c.right));
            EXPECT_EQ(form->windowTitle(), QString::fromUtf8(c.caption));
            EXPECT_EQ(Left(), input);
            const QString status = form->ResultStatus->text();
            if (c.faultLine == 0) {
                // What the parse left out is told as a fault is (the next test).
                nxml::TXMLParser doc;
                doc.SetXML(c.input);
                // The status line may be filled without a fault only when the parser left text
                // out, which a nonzero Dropped().Where tells.
                EXPECT_EQ(status.isEmpty(), doc.Dropped().Where == 0) << status.toStdString();
                continue;
            }
            const nxml::TXMLFault fault = LibraryFault(c.input);
            // Where may differ from the number in the right pane: for an unquoted attribute value
            // the pane can say "at 0" while Where still leads to a line and column.
            const nxml::TLineColumn at = nxml::XMLLineColumn(c.input, fault.Where);
            EXPECT_TRUE(
                status.contains(QStringLiteral("line %1, column %2").arg(at.Line).arg(at.Column)))
                << status.toStdString();
            EXPECT_TRUE(status.contains(QString::fromUtf8(fault.Reason))) << status.toStdString();
            if (c.faultLine > 0) {
                EXPECT_EQ(at.Line, c.faultLine);
                EXPECT_EQ(at.Column, c.faultColumn);
                EXPECT_EQ(form->Memo1->textCursor().position(), c.faultCursor);
            }
        }
    }
}

// Needs the library's fault record: the caret goes to the attribute at fault.
TEST_F(Window, CaretGoesToTheAttributeAtFault) {
    Parse(QStringLiteral("<r>\r\n <a b=1/></r>"));
    EXPECT_EQ(Right(), "XML ERROR: WRONG PARAMETER at 0");
    EXPECT_EQ(form->ResultStatus->text(),
              "Fault at line 2, column 5 of the left pane: attribute value is not in quotes");
    EXPECT_EQ(form->Memo1->textCursor().position(), 8);
}

TEST_F(Window, FaultGivesTheLeftPaneTheFocusWithItsLineInTheMiddle) {
    QString text = QStringLiteral("<r>\r\n");
    // The unclosed tag sits halfway down 300 lines, so there is enough text on both sides for the
    // pane to scroll its line to the middle.
    for (int i = 0; i < 300; ++i) {
        text += i == 150 ? QStringLiteral(" <bad>\r\n") : QStringLiteral(" <item/>\r\n");
    }
    text += QStringLiteral("</r>");
    // Another window is active, as on a screen where nothing activated this one.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // Puts the focus elsewhere inside the window as well, so the parse has to move it to the pane
    // and not just activate the window.
    form->Button1->setFocus();

    Parse(text);
    // "<r>" with its CR LF is 5 bytes and each item line is 10. The '<' of "<bad>" follows 5 +
    // 1500 bytes and one space, so it is byte 1507, counted from 1.
    ASSERT_EQ(Right(), "XML ERROR: NO LAST TAG at " + QString::number(6 + 10 * 150 + 1));
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_TRUE(form->Memo1->hasFocus()) << "the caret is drawn only in the focused pane";
    const QTextBlock faultLine = form->Memo1->textCursor().block();
    EXPECT_EQ(faultLine.text(), " <bad>");
    const int caret = form->Memo1->cursorRect().center().y();
    // The pane scrolls by whole lines, so the caret can miss the exact middle; one line height is
    // allowed.
    const int middle = form->Memo1->viewport()->height() / 2;
    EXPECT_LE(std::abs(caret - middle), form->Memo1->fontMetrics().height())
        << "caret at " << caret << ", middle at " << middle;
}

// Every one of these is standard XML: ticked, the box reads each of them.
TEST_F(Window, CheckBoxTurnsOnEveryStandardXmlOption) {
    const char* documents[] = {
        "<!DOCTYPE r SYSTEM \"r.dtd\">\r\n<r/>",
        "<r><?pi y?><a/></r>",
        "<?xml version = \"1.0\"?>\r\n<r>\r\n <a x = '1'>text</a >\r\n</r\r\n>",
        "<!DOCTYPE r>\r\n<r x= \"1\"><?pi?></r\t>",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        // Each document is parsed both ways. Unticked it must fault, which proves that it really
        // needs an option; ticked it must pass.
        for (const bool ticked : {false, true}) {
            form->CheckBox1->setChecked(ticked);
            Parse(QString::fromUtf8(document));
            nxml::TXMLParser doc;
            // The one check box stands for both library options, so the parser used for comparison
            // gets the same value in each.
            doc.AcceptDoctype = ticked;
            doc.AcceptBlanks = ticked;
            doc.SetXML(document);
            const nxml::TXMLFault fault = nxml::XMLLastFault();
            EXPECT_EQ(fault.Code == nxml::xeOK, ticked);
            // On a fault the pane shows the error text with the fault's Pos, not its Where.
            EXPECT_EQ(Right().toStdString(),
                      fault.Code == nxml::xeOK
                          ? doc.GetXML()
                          : nxml::XMLErrorText(fault.Code) + " at " + std::to_string(fault.Pos));
        }
    }
}

TEST_F(Window, CheckBoxReadsTheDeclarationOfALoadedFile) {
    const QString path = WriteFile(
        "blanks.xml", "<?xml version = '1.0' encoding = 'windows-1251'?>\r\n<r>\xEC\xE8\xF0</r>");
    form->CheckBox1->setChecked(false);
    LoadThroughButton(path);
    // With the blanks around '=' the name of the encoding goes unread. The bytes EC E8 F0 are not
    // valid UTF-8 either, because E8 cannot continue a sequence, so the last choice, Latin-1, is
    // used.
    EXPECT_EQ(form->InputEncoding(), "ISO-8859-1") << "the declaration is not read";
    form->CheckBox1->setChecked(true);
    LoadThroughButton(path);
    EXPECT_EQ(form->InputEncoding(), "windows-1251");
    // Read as windows-1251, the same three bytes EC E8 F0 are the letters м, и and р.
    EXPECT_TRUE(Left().contains(QStringLiteral("мир")));
    form->Button1->click();
    EXPECT_TRUE(Right().contains(QStringLiteral("<r>\r\n мир\r\n</r>"))) << Right().toStdString();
}

// The library says when a fault stands where standard XML begins that is
// read only on request; the window passes that on.
TEST_F(Window, FaultWhereStandardXmlBeginsGetsAHint) {
    struct Case {
        const char* input;
        bool ticked;
        bool hint;
    };
    // The first two entries are the same document. Ticking the box removes the hint, but the
    // unclosed "<a>" is still a fault, so the hint depends on the box and not on the fault alone.
    const std::vector<Case> cases = {
        {"<?xml version=\"1.0\"?>\r\n<!DOCTYPE r [ <!ENTITY a \"b\"> ]>\r\n<r><a></r>", false,
         true},
        {"<?xml version=\"1.0\"?>\r\n<!DOCTYPE r [ <!ENTITY a \"b\"> ]>\r\n<r><a></r>", true,
         false},
        {"<r><a x = '1'/></r>", false, true},
        {"<r>\r\n <?pi x?>\r\n <a></r>", false, true},
        {"<r></r >", false, true},
        {"<r><a></r>", false, false},
        {"<r><a></r><!DOCTYPE r>", false, false},  // after the document
    };
    // Starts with a semicolon because it is appended to the sentence that gives the fault's place
    // and reason.
    const QString hint = QStringLiteral(
        "; the document uses standard XML that is read only on request: tick \"Standard XML\"");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        form->CheckBox1->setChecked(c.ticked);
        Parse(QString::fromUtf8(c.input));
        nxml::TXMLParser doc;
        doc.AcceptDoctype = c.ticked;
        doc.AcceptBlanks = c.ticked;
        doc.SetXML(c.input);
        const nxml::TXMLFault fault = doc.Fault();
        // Every input in the table must fault; otherwise there would be no place or reason to
        // compare with the status line.
        ASSERT_NE(fault.Code, nxml::xeOK);
        const nxml::TLineColumn at = nxml::XMLLineColumn(c.input, fault.Where);
        EXPECT_EQ(form->ResultStatus->text(),
                  QStringLiteral("Fault at line %1, column %2 of the left pane: %3")
                          .arg(at.Line)
                          .arg(at.Column)
                          .arg(QString::fromUtf8(fault.Reason)) +
                      (c.hint ? hint : QString()));
    }
}

// A parse without fault that left text out says where, as a fault does.
TEST_F(Window, ParseThatLeavesTextOutSaysWhere) {
    Parse(QStringLiteral("<r/>\r\n<second/>"));
    EXPECT_EQ(Right(), "\r\n<r/>\r\n");
    EXPECT_EQ(form->ResultStatus->text(),
              "Not parsed from line 2, column 1 of the left pane: an element after the "
              "document element");
}

// Needs the library's DOCTYPE reading.
TEST_F(Window, CheckBoxReadsADoctype) {
    form->CheckBox1->setChecked(true);
    Parse(QStringLiteral("<?xml version=\"1.0\"?>\r\n<!DOCTYPE r SYSTEM \"r.dtd\">\r\n<r/>"));
    EXPECT_EQ(Right(), "<?xml version=\"1.0\" ?>\r\n<!DOCTYPE r SYSTEM \"r.dtd\">\r\n<r/>\r\n");
    // An empty status line means that the DOCTYPE was neither a fault nor reported as text left
    // out.
    EXPECT_TRUE(form->ResultStatus->text().isEmpty());
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

TEST_F(Window, LoadTurnsLoneLineBreaksIntoCrLfAndNothingElse) {
    struct Case {
        QByteArray file;
        QString left;
    };
    // In the third case the breaks after "c" are LF, LF, CR and CR LF. The first CR is followed by
    // another CR, so it is a lone one, and four CR LF pairs come out.
    const std::vector<Case> cases = {
        {"<a/>\n<b/>\n", QStringLiteral("<a/>\r\n<b/>\r\n")},
        {"<a/>\r\n<b/>", QStringLiteral("<a/>\r\n<b/>")},
        {"a\rb\r\nc\n\n\r\r\n", QStringLiteral("a\r\nb\r\nc\r\n\r\n\r\n\r\n")},
        {"", QString()},
        {"x\ty\x01\xC3\xA9", QStringLiteral("x\ty\x01\u00E9")},
    };
    // Gives the right pane a known text first, so the check in the loop can show that loading does
    // not touch it.
    form->Button2->click();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        LoadThroughButton(WriteFile("load.xml", c.file));
        EXPECT_EQ(Left(), c.left);
        EXPECT_EQ(form->InputEncoding(), "UTF-8");
        EXPECT_EQ(Right(), kBuildText) << "load leaves the right pane";
        EXPECT_EQ(form->windowTitle(), "NIRVEL XML DEMO");
        EXPECT_EQ(TakeMessage(), QString());
    }
}

// Writes no byte-order mark, so the cases for UTF-16 files put one in front themselves.
QByteArray Encoded(const char* encoding, const QString& text) {
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

// The view carries the length, so a zero byte in the library's output does not cut the text short.
QString Decoded(const QByteArray& encoding, const std::string& bytes) {
    QStringDecoder decoder(encoding.constData());
    return decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

TEST_F(Window, LoadShowsAFileInTheEncodingThatGivesItsBytesBack) {
    struct Case {
        QByteArray file;
        const char* encoding;  // as the toolkit names it
        const char* shown;     // the left pane, as UTF-8 ("": not compared)
        const char* status;    // part of the line above the left pane
    };
    const QByteArray utf16 =
        QByteArray("\xFF\xFE") + Encoded("UTF-16LE", QStringLiteral("<r>\u00E9\n</r>"));
    // The lone byte 81 is only the first half of a Shift_JIS character and is not valid UTF-8, so
    // Latin-1 is left. E2 80 A9 is valid UTF-8, but for a paragraph separator, which the pane
    // would give back as a line break; as the bytes would not return unchanged, that file is shown
    // as Latin-1 too.
    const std::vector<Case> cases = {
        // Declared and decodable: shown decoded.
        {"<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<r "
         "t=\"\xCF\xF0\xE8\">\xEC\xE8\xF0</r>",
         "windows-1251",
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<r t=\"При\">мир</r>",
         "windows-1251, as its declaration says"},
        {"<?xml version='1.0' encoding='Shift_JIS'?><r>\x93\xFA\x96\x7B\x8C\xEA</r>", "Shift_JIS",
         "<?xml version='1.0' encoding='Shift_JIS'?><r>日本語</r>", "Shift_JIS"},
        {"<?xml version='1.0' encoding='koi8-r'?>\n<r>\xF0\xD2\xC9\xD7\xC5\xD4</r>", "KOI8-R",
         "<?xml version='1.0' encoding='koi8-r'?>\r\n<r>Привет</r>", "KOI8-R"},
        // Declared but not what the bytes are, or unknown: UTF-8, else Latin-1.
        {"<?xml version='1.0' encoding='Shift_JIS'?><r>\x81</r>", "ISO-8859-1",
         "<?xml version='1.0' encoding='Shift_JIS'?><r>\u0081</r>", "not valid Shift_JIS"},
        {"<?xml version='1.0' encoding='x-no-such'?><r>\xC3\xA9</r>", "UTF-8",
         "<?xml version='1.0' encoding='x-no-such'?><r>é</r>", "cannot be decoded here"},
        // Undeclared.
        {"<a x=\"\xE9\">\xFF\xA0</a>", "ISO-8859-1", "<a x=\"é\">ÿ\u00A0</a>", "Latin-1"},
        {"<a>\xE2\x80\xA9</a>", "ISO-8859-1", "<a>â\u0080©</a>",
         "Latin-1"},                                            // U+2029: a line break
        {"\xEF\xBB\xBF<a>\xC3\xA9</a>", "UTF-8", "", "UTF-8"},  // a BOM stays
        {QByteArrayLiteral("<a>\xF0\x9F\x98\x80\x00</a>"), "UTF-8", "", "UTF-8"},  // a NUL too
        // UTF-16 with a byte-order mark: decoded, and parsed as UTF-8.
        {utf16, "UTF-8", "<r>é\r\n</r>", "UTF-16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        LoadThroughButton(WriteFile("codec.xml", c.file));
        EXPECT_EQ(form->InputEncoding(), c.encoding);
        if (*c.shown != '\0') {
            EXPECT_EQ(Left(), QString::fromUtf8(c.shown));
        }
        // The UTF-16 file is left out because its pane is encoded as UTF-8 for the parser, so the
        // bytes differ from those of the file by design.
        if (c.file != utf16) {
            // Lone line breaks become CR LF on loading, so the pane is compared with the file
            // after the same change and not with the raw file.
            EXPECT_EQ(Encoded(c.encoding, Left()), TForm1::NormalizeLineBreaks(c.file))
                << "every byte comes back";
        }
        EXPECT_TRUE(form->InputStatus->text().contains(QString::fromUtf8(c.status)))
            << form->InputStatus->text().toStdString();
    }
}

TEST_F(Window, Utf16FileIsDecodedByTheLibraryOrShownByteForByte) {
    struct Case {
        QByteArray file;
        const char* encoding;
        const char* shown;   // the left pane, as UTF-8 ("": not compared)
        const char* status;  // part of the line above the left pane
    };
    // The last character lies beyond U+FFFF and takes two surrogates in UTF-16, so the decoder has
    // to join a pair in either byte order.
    const QString text = QStringLiteral("<r a='\u00E9'>\U0001F600\n</r>");
    // The lengths are given because the literals contain zero bytes, at which the text would
    // otherwise end. After the mark and "<" come 00 D8, a high surrogate at bytes 5 and 6,
    // followed by "/" where a low surrogate should be.
    const QByteArray lonely = QByteArray("\xFF\xFE<\0", 4) + QByteArray("\x00\xD8/\0>\0", 6);
    const std::vector<Case> cases = {
        {QByteArray("\xFF\xFE") + Encoded("UTF-16LE", text), "UTF-8",
         "<r a='\u00E9'>\U0001F600\r\n</r>", "UTF-16 (byte-order mark)"},
        {QByteArray("\xFE\xFF") + Encoded("UTF-16BE", text), "UTF-8",
         "<r a='\u00E9'>\U0001F600\r\n</r>", "UTF-16 (byte-order mark)"},
        // What is not UTF-16 is shown byte for byte, with the place and why.
        {lonely, "ISO-8859-1", "",
         "(byte 5: high surrogate without a low surrogate after it): shown and parsed as Latin-1"},
        {QByteArray("\xFF\xFE<\0r\0/", 7), "ISO-8859-1", "", "byte 7: odd number of bytes"},
    };
    for (const Case& c : cases) {
        // The trace shows the file in hexadecimal, since the zero bytes would make it unreadable
        // as text.
        SCOPED_TRACE(c.file.toHex().toStdString());
        LoadThroughButton(WriteFile("utf16.xml", c.file));
        EXPECT_EQ(form->InputEncoding(), c.encoding);
        if (*c.shown != '\0') {
            EXPECT_EQ(Left(), QString::fromUtf8(c.shown));
        } else {
            // In Latin-1 each byte is one character, so encoding the pane again must give the
            // whole file, byte-order mark included.
            EXPECT_EQ(Left().toLatin1(), TForm1::NormalizeLineBreaks(c.file)) << "every byte";
        }
        EXPECT_TRUE(form->InputStatus->text().contains(QString::fromUtf8(c.status)))
            << form->InputStatus->text().toStdString();
    }
}

TEST_F(Window, ParseHandsTheLibraryTheFilesBytesAndDecodesItsAnswer) {
    struct Case {
        QByteArray file;
        const char* encoding;
        const char* fault;  // the right pane after a fault, or null
        int cursor;         // the left pane's cursor after a fault
    };
    const std::vector<Case> cases = {
        {"<?xml version='1.0' encoding='windows-1251'?>\r\n<\xCF\xF0 "
         "t='\xEC'>\xEC\xE8\xF0</\xCF\xF0>",
         "windows-1251", nullptr, 0},
        {"<?xml version='1.0' encoding='Shift_JIS'?><r a='\x93\xFA'>\x96\x7B<b/>\x8C\xEA</r>",
         "Shift_JIS", nullptr, 0},
        // Positions count the file's bytes: two for each of these characters.
        {"<?xml version='1.0' encoding='windows-1251'?><r>\xCF\xF0 < 2</r>", "windows-1251",
         "XML ERROR: WRONG TAG at 52", 51},
        {"<?xml version='1.0' encoding='Shift_JIS'?><r>\x93\xFA\x96\x7B < 2</r>", "Shift_JIS",
         "XML ERROR: WRONG TAG at 51", 48},
        {"<a x=\"\xE9\">1 < 2</a>", "ISO-8859-1", "XML ERROR: WRONG TAG at 12", 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        LoadThroughButton(WriteFile("encoded.xml", c.file));
        ASSERT_EQ(form->InputEncoding(), c.encoding);
        form->Button1->click();

        nxml::TXMLParser doc;
        doc.SetXML(c.file.toStdString());
        // The library must fault exactly where the table names a fault, so that each branch below
        // compares results of the same kind.
        ASSERT_EQ(nxml::XMLErrorCode != nxml::xeOK, c.fault != nullptr);
        if (c.fault == nullptr) {
            EXPECT_EQ(Right(), Decoded(c.encoding, doc.GetXML()));
            // The parser's Name is in the file's encoding, so the caption has to be decoded like
            // the pane: the bytes CF F0 must appear as "Пр".
            EXPECT_EQ(form->windowTitle(), Decoded(c.encoding, doc.Name));
            EXPECT_TRUE(form->ResultStatus->text().isEmpty());
        } else {
            EXPECT_EQ(Right(), c.fault);
            // In the Shift_JIS case the declaration takes 42 bytes, "<r>" 3, the two characters 4
            // and the space 1, so the '<' is byte 51. In the pane the two characters take only two
            // positions, so 42 + 3 + 2 + 1 = 48 positions come before it.
            EXPECT_EQ(form->Memo1->textCursor().position(), c.cursor);
        }
    }
    // A character the file's encoding has no bytes for is replaced and counted.
    LoadThroughButton(WriteFile("cp1251.xml", "<?xml encoding='windows-1251'?><r>\xEC</r>"));
    // The new text is still encoded as windows-1251, the encoding of the last load, which has no
    // code for "日". The "м" beside it must come through unharmed.
    form->Memo1->setPlainText(Left().replace(QStringLiteral("м"), QStringLiteral("日м")));
    form->Button1->click();
    EXPECT_FALSE(Right().contains(QStringLiteral("日")));
    EXPECT_TRUE(Right().contains(QStringLiteral("м")));
    EXPECT_TRUE(form->ResultStatus->text().contains(
        QStringLiteral("1 character that windows-1251 cannot encode was replaced")))
        << form->ResultStatus->text().toStdString();
}

TEST_F(Window, CancelledLoadChangesNothing) {
    form->Memo1->setPlainText(QStringLiteral("edited"));
    // Returning false stands for the user's cancel; the file name is left unset and must not be
    // used.
    form->SetFileChooser([](QString&) { return false; });
    form->Button3->click();
    EXPECT_EQ(Left(), "edited");
    EXPECT_EQ(Right(), "Memo2\r\n");
    EXPECT_EQ(TakeMessage(), QString());
}

// Loading and parsing fill the panes under the wait cursor, and give the
// cursor back, also when the command fails.
TEST_F(Window, CommandsWorkUnderTheWaitCursor) {
    std::vector<Qt::CursorShape> seen;
    // textChanged is sent while a command fills a pane, so this records the cursor in the middle
    // of the work. No override cursor is noted as an arrow, which fails the check below.
    const auto note = [&seen] {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        seen.push_back(cursor == nullptr ? Qt::ArrowCursor : cursor->shape());
    };
    QObject::connect(form->Memo1, &QPlainTextEdit::textChanged, note);
    QObject::connect(form->Memo2, &QPlainTextEdit::textChanged, note);
    // The second document faults, so the cursor is checked on that way out of Parse! as well.
    for (const char* text : {"<r><a/></r>", "<a><b></a>"}) {
        LoadThroughButton(WriteFile("busy.xml", text));
        form->Button1->click();
    }
    // Two documents, each with one change of the left pane by loading and one of the right pane by
    // parsing, make four. A pane filled in several steps would give more.
    ASSERT_EQ(seen.size(), 4u);
    for (const Qt::CursorShape shape : seen) EXPECT_EQ(shape, Qt::WaitCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // A load that fails before it changes the pane must also give the cursor back.
    LoadThroughButton(dir.filePath(QStringLiteral("missing.xml")));
    TakeMessage();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(Window, UnreadableFileIsReportedByNameAndKeepsThePane) {
    // The second path exists but is a folder, so a check for existence alone would not catch it.
    const std::vector<QString> paths = {dir.filePath(QStringLiteral("missing.xml")), dir.path()};
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        form->Memo1->setPlainText(QStringLiteral("kept"));
        LoadThroughButton(path);
        EXPECT_EQ(Left(), "kept");
        const QString message = TakeMessage();
        // The message shows the path with the platform's own separators, so the expected path is
        // converted in the same way.
        EXPECT_TRUE(message.contains(QDir::toNativeSeparators(path))) << message.toStdString();
    }
}

TEST_F(Window, LoadRunsTheRealOpenDialog) {
    const QString path = WriteFile("chosen.xml", "<chosen/>\n");
    QString seen;
    // The dialog runs its own event loop; fill it in from there.
    QTimer poll;
    // The click further down does not return while the dialog is open, so the dialog has to be
    // handled from a timer that its event loop serves. Until the dialog is the active modal
    // widget, each tick does nothing.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        // Stopped before the dialog is accepted, so that no later tick can act on it again.
        poll.stop();
        seen = dialog->objectName();
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name != nullptr) name->setText(path);
        // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the call
        // through the base class still runs the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, the OK button
    });
    poll.start(10);
    QTimer guard;  // never hang the suite
    guard.setSingleShot(true);
    // If the dialog was not filled in, closing it lets the click return, and the checks below then
    // fail instead of waiting for ever.
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    guard.start(5000);
    form->Button3->click();
    EXPECT_EQ(seen, "OpenDialog1");
    EXPECT_EQ(Left(), "<chosen/>\r\n");
}

TEST_F(Window, DroppedFileLoads) {
    const QString path = WriteFile("dropped.xml", "<dropped/>");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    // A drag over the left pane goes to its viewport and not to the window, so both must take the
    // file.
    for (QWidget* target : {static_cast<QWidget*>(form.get()), form->Memo1->viewport()}) {
        SCOPED_TRACE(target->objectName().toStdString());
        form->Memo1->setPlainText(QStringLiteral("before"));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        // Qt delivers a drop only after the drag was accepted, so a refusal here would block
        // dropping in real use even if the drop handler worked.
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        EXPECT_EQ(Left(), "<dropped/>");
    }
}

TEST_F(Window, ExceptionInAHandlerIsReportedAndLeavesThePanes) {
    struct Case {
        std::function<bool(QString&)> chooser;
        QString message;
    };
    // The first exception is reported by its own text; running out of memory gets a fixed wording.
    const std::vector<Case> cases = {
        {[](QString&) -> bool { throw std::runtime_error("disk on fire"); },
         QStringLiteral("disk on fire")},
        {[](QString&) -> bool { throw std::bad_alloc(); }, QStringLiteral("Out of memory")},
    };
    for (const Case& c : cases) {
        form->SetFileChooser(c.chooser);
        // The exception leaves the chooser inside the button's handler. It must end in a message
        // box and may not come out of click().
        form->Button3->click();
        // Taking the message also closes the box, so the next case again finds exactly one.
        EXPECT_TRUE(TakeMessage().contains(c.message));
        EXPECT_EQ(Left().toUtf8(), SampleBytes());
        EXPECT_EQ(Right(), "Memo2\r\n");
    }
}

// The offscreen platform warns that it cannot pass size hints on whenever a
// dialog opens; nothing the tests look at depends on them.
QtMessageHandler defaultMessages = nullptr;
// Every other message goes on to the handler that was installed before. The pointer is still null
// until main has stored that handler, hence the check.
void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("does not support propagateSizeHints"))) return;
    if (defaultMessages != nullptr) defaultMessages(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no window system.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    // Headless unless told otherwise, with a runtime folder of its own.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the application, so the folder is still there while the application shuts
    // down and is removed afterwards.
    QTemporaryDir runtimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    }
    // Installed before the application is created, so messages from the platform's start-up pass
    // through the filter as well.
    defaultMessages = qInstallMessageHandler(QuietMessages);
    // The constructor reads QT_QPA_PLATFORM to choose the platform, so the variables have to be
    // set above. It must also exist before the first test, because each fixture builds a widget.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
