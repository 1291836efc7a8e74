// The demonstration window, driven headless (offscreen platform): layout and
// start-up state, the three commands, loading and dropping files, faults.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QUrl>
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

QByteArray SampleBytes() {
    QFile file(QStringLiteral(NXML_SAMPLE_FILE));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        ASSERT_TRUE(dir.isValid());
    }

    QString Left() const { return TForm1::PaneText(*form->Memo1); }
    QString Right() const { return TForm1::PaneText(*form->Memo2); }

    void Parse(const QString& text) {
        form->Memo1->setPlainText(text);
        form->Button1->click();
    }

    QString WriteFile(const char* name, const QByteArray& bytes) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Loads through "Загрузить" with the file choice put in by the test.
    void LoadThroughButton(const QString& path) {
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
        if (boxes.size() != 1) return {};
        const QString text = boxes.front()->text();
        boxes.front()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return text;
    }

    QTemporaryDir dir;
    std::unique_ptr<TForm1> form;
};

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

TEST_F(Window, StandsWhereAndHowItIsDescribed) {
    EXPECT_EQ(form->windowTitle(), "NIRVEL XML DEMO");
    EXPECT_EQ(form->frameGeometry(), QRect(69, 34, 924, 672)) << "outer size, frame included";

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
    };
    for (const Control& c : controls) {
        auto* widget = form->findChild<QWidget*>(QLatin1String(c.name));
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(button->text(), c.caption) << c.name;
        }
        if (auto* pane = qobject_cast<QPlainTextEdit*>(widget)) {
            EXPECT_EQ(pane->lineWrapMode(), QPlainTextEdit::WidgetWidth) << c.name;
            EXPECT_EQ(pane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << c.name;
            EXPECT_EQ(pane->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn) << c.name;
        }
    }
    EXPECT_EQ(form->findChild<QFileDialog*>(QStringLiteral("OpenDialog1")), form->OpenDialog1);
    EXPECT_FALSE(form->OpenDialog1->isVisible());

    EXPECT_EQ(form->font().family(), "MS Sans Serif");
    EXPECT_EQ(form->font().pointSize(), 8);
    EXPECT_EQ(form->Memo1->font(), form->font()) << "the controls inherit the window's font";
    EXPECT_FALSE(QFontInfo(form->font()).family().isEmpty());

    // Tab order: Memo1, Memo2, Button1, Button2, Button3, and round again.
    std::vector<QWidget*> order;
    QWidget* w = form->Memo1;
    do {
        if (w->focusPolicy() & Qt::TabFocus && w->window() == form.get()) order.push_back(w);
        w = w->nextInFocusChain();
    } while (w != form->Memo1 && order.size() < 20);
    EXPECT_EQ(order, (std::vector<QWidget*>{form->Memo1, form->Memo2, form->Button1, form->Button2,
                                            form->Button3}));
}

TEST_F(Window, StartsWithTheSampleAndMemo2) {
    const QByteArray sample = SampleBytes();
    ASSERT_FALSE(sample.isEmpty());
    EXPECT_EQ(Left().toUtf8(), sample);
    EXPECT_EQ(Left().count(QStringLiteral("\r\n")), 518);
    EXPECT_TRUE(Left().endsWith(QStringLiteral("\r\n")));
    EXPECT_EQ(Right(), "Memo2\r\n");
}

// ---------------------------------------------------------------------------
// "Build!" and "Parse!"
// ---------------------------------------------------------------------------

TEST_F(Window, BuildShowsTheSameDocumentEachTimeAndKeepsTheCaption) {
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

struct ParseCase {
    const char* input;  // UTF-8
    const char* right;  // what the right pane then holds
    const char* caption;
    int faultLine;  // 0: no fault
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
        {"<?xml version=1.0?><r/>", "XML ERROR: WRONG PARAMETER at 1", "", 1, 1, 0},
        // Bytes and characters part ways: "é" is two bytes, CR LF two more.
        {"<a>\r\n\xC3\xA9 < 2</a>", "XML ERROR: WRONG TAG at 9", "a", 2, 4, 6},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.input);
        const QString input = QString::fromUtf8(c.input);
        for (int click = 0; click < 2; ++click) {
            Parse(input);
            EXPECT_EQ(Right(), QString::fromUtf8(c.right));
            EXPECT_EQ(form->windowTitle(), QString::fromUtf8(c.caption));
            EXPECT_EQ(Left(), input);
            const QString status = form->ResultStatus->text();
            if (c.faultLine == 0) {
                EXPECT_TRUE(status.isEmpty()) << status.toStdString();
                continue;
            }
            EXPECT_TRUE(status.contains(
                QStringLiteral("line %1, column %2").arg(c.faultLine).arg(c.faultColumn)))
                << status.toStdString();
            EXPECT_EQ(form->Memo1->textCursor().position(), c.faultCursor);
        }
    }
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

TEST_F(Window, LoadTurnsLoneLineBreaksIntoCrLfAndNothingElse) {
    struct Case {
        QByteArray file;
        QString left;
    };
    const std::vector<Case> cases = {
        {"<a/>\n<b/>\n", QStringLiteral("<a/>\r\n<b/>\r\n")},
        {"<a/>\r\n<b/>", QStringLiteral("<a/>\r\n<b/>")},
        {"a\rb\r\nc\n\n\r\r\n", QStringLiteral("a\r\nb\r\nc\r\n\r\n\r\n\r\n")},
        {"", QString()},
        {"x\ty\x01\xC3\xA9", QStringLiteral("x\ty\x01\u00E9")},
    };
    form->Button2->click();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        LoadThroughButton(WriteFile("load.xml", c.file));
        EXPECT_EQ(Left(), c.left);
        EXPECT_EQ(form->InputCodec(), TTextCodec::Utf8);
        EXPECT_EQ(Right(), kBuildText) << "load leaves the right pane";
        EXPECT_EQ(form->windowTitle(), "NIRVEL XML DEMO");
        EXPECT_EQ(TakeMessage(), QString());
    }
}

TEST_F(Window, LoadShowsAFileThatIsNotUtf8ByteForByte) {
    struct Case {
        QByteArray file;
        TTextCodec codec;
    };
    const std::vector<Case> cases = {
        {"<a x=\"\xE9\">\xFF\xA0</a>", TTextCodec::Latin1},  // not UTF-8; a no-break space
        {"<a>\xE2\x80\xA9</a>", TTextCodec::Latin1},         // U+2029 would become a line break
        {"\xEF\xBB\xBF<a>\xC3\xA9</a>", TTextCodec::Utf8},   // a BOM stays in the pane
        {QByteArrayLiteral("<a>\xF0\x9F\x98\x80\x00</a>"), TTextCodec::Utf8},  // a NUL too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        LoadThroughButton(WriteFile("codec.xml", c.file));
        EXPECT_EQ(form->InputCodec(), c.codec);
        const QByteArray back = c.codec == TTextCodec::Latin1 ? Left().toLatin1() : Left().toUtf8();
        EXPECT_EQ(back, c.file);
        EXPECT_EQ(form->InputStatus->text().contains(QStringLiteral("Latin-1")),
                  c.codec == TTextCodec::Latin1);
    }

    // Parsing sends the very bytes of the file: positions count them.
    LoadThroughButton(WriteFile("latin1.xml", "<a x=\"\xE9\">\xFF</a>"));
    form->Button1->click();
    EXPECT_EQ(Right(), QStringLiteral("\r\n<a x=\"\u00E9\">\r\n \u00FF\r\n</a>\r\n"));
    LoadThroughButton(WriteFile("latin1.xml", "<a x=\"\xE9\">1 < 2</a>"));
    form->Button1->click();
    EXPECT_EQ(Right(), "XML ERROR: WRONG TAG at 12");
    EXPECT_EQ(form->Memo1->textCursor().position(), 11);
}

TEST_F(Window, CancelledLoadChangesNothing) {
    form->Memo1->setPlainText(QStringLiteral("edited"));
    form->SetFileChooser([](QString&) { return false; });
    form->Button3->click();
    EXPECT_EQ(Left(), "edited");
    EXPECT_EQ(Right(), "Memo2\r\n");
    EXPECT_EQ(TakeMessage(), QString());
}

TEST_F(Window, UnreadableFileIsReportedByNameAndKeepsThePane) {
    const std::vector<QString> paths = {dir.filePath(QStringLiteral("missing.xml")), dir.path()};
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        form->Memo1->setPlainText(QStringLiteral("kept"));
        LoadThroughButton(path);
        EXPECT_EQ(Left(), "kept");
        const QString message = TakeMessage();
        EXPECT_TRUE(message.contains(QDir::toNativeSeparators(path))) << message.toStdString();
    }
}

TEST_F(Window, LoadRunsTheRealOpenDialog) {
    const QString path = WriteFile("chosen.xml", "<chosen/>\n");
    QString seen;
    // The dialog runs its own event loop; fill it in from there.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        poll.stop();
        seen = dialog->objectName();
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name != nullptr) name->setText(path);
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, the OK button
    });
    poll.start(10);
    QTimer guard;  // never hang the suite
    guard.setSingleShot(true);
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
    for (QWidget* target : {static_cast<QWidget*>(form.get()), form->Memo1->viewport()}) {
        SCOPED_TRACE(target->objectName().toStdString());
        form->Memo1->setPlainText(QStringLiteral("before"));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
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
    const std::vector<Case> cases = {
        {[](QString&) -> bool { throw std::runtime_error("disk on fire"); },
         QStringLiteral("disk on fire")},
        {[](QString&) -> bool { throw std::bad_alloc(); }, QStringLiteral("Out of memory")},
    };
    for (const Case& c : cases) {
        form->SetFileChooser(c.chooser);
        form->Button3->click();
        EXPECT_TRUE(TakeMessage().contains(c.message));
        EXPECT_EQ(Left().toUtf8(), SampleBytes());
        EXPECT_EQ(Right(), "Memo2\r\n");
    }
}

// The offscreen platform warns that it cannot pass size hints on whenever a
// dialog opens; nothing the tests look at depends on them.
QtMessageHandler defaultMessages = nullptr;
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
    QTemporaryDir runtimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    }
    defaultMessages = qInstallMessageHandler(QuietMessages);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
