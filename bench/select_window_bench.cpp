// What selecting a phone costs the main window, end to end.
//
//   select_window_bench (--db SMS_DB | --messages N) [--phones N] [--choose 1,2,3,1]
//                       [--type COLUMN [--pace MS]] [--timeout SECONDS]
//
// Puts SMS_DB, or a generated database of N messages in 50 one-to-one
// conversations, into --phones phone folders (default 1) of a fresh data folder
// (under a temporary HOME), opens the main window, waits until every phone is
// listed and loaded, then chooses the phones numbered by --choose (default 1)
// in that order, as clicks do, each once the one before is painted and any
// form it left has closed. Prints how long the GUI thread was blocked (the
// longest gap between ticks of a 10 ms heartbeat) while the phones loaded;
// for each choice, the time from the click until the message list was filled
// and until the bubble page had loaded and was painted, and the longest block
// meanwhile. Prints the program's resident memory (VmRSS, and its peak VmHWM)
// once the phones are loaded and again after each choice. With --type, once
// the last choice is shown it clicks a row of the message list in COLUMN
// (0 to 3) and types into the list, as a user who thinks the search box has
// the focus: a 44-character path, a five-letter word, Ctrl+A then the path;
// then it clicks the chosen phone in the source tree and types the path, the
// word and another phone's name there. Each typing starts a second after the one before (a new
// type-ahead), and prints the longest block of the GUI thread from its first
// key until the window was painted and quiet again. With --pace, it then
// presses Ctrl+A alone in the list, and types "#00012" into the list's COLUMN
// from its third row as a person does, a key each MS milliseconds whether or
// not the window has answered the key before (keys wait in the queue as they
// do for a busy window, stamped with the time they were pressed); it prints
// the row the list lands on and its text beside the longest block. The
// generated messages' texts start with "#00001#", "#00002#" and so on. Run it
// under Xvfb or with QT_QPA_PLATFORM=offscreen.

#include "datafolder.h"
#include "guiheartbeat.h"
#include "itemmodelmain.h"
#include "mainwindow.h"
#include "phonefoldercopy.h"
#include "processsignals.h"
#include "recoveryfixture.h"
#include "sourcenodes.h"

#include <QApplication>
#include <QKeyEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWebView>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>

namespace {

const char *const usage =
    "usage: select_window_bench (--db SMS_DB | --messages N) [--phones N] [--choose 1,2,3,1]\n"
    "                           [--type COLUMN [--pace MS]] [--timeout SECONDS]\n";

// What --type types: a path of 44 characters and a word of five letters.
const char *const typedPath = "/home/someone/Documents/phones/export/sms.db";
const char *const typedWord = "hello";
// What --pace types: the start of one generated message's text.
const char *const typedAtPace = "#00012";

// True once all `count` phones are listed and loaded.
bool loadedPhones(ItemModelMain *model, int count)
{
    const QList<AbsTreeItemModel::_ItemNode *> &phones = model->deviceRoot()->children;
    if (phones.size() < count)
        return false;
    for (AbsTreeItemModel::_ItemNode *child : phones) {
        auto *phone = static_cast<_AbsDBItemNode *>(child);
        if (!phone->database || phone->children.isEmpty())
            return false;
    }
    return true;
}

// "1,2,3,1": phone numbers from 1 to `phones`; empty when one is not.
QList<int> parseChoices(const QString &text, int phones)
{
    QList<int> choices;
    for (const QString &part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const int choice = part.toInt(&ok);
        if (!ok || choice < 1 || choice > phones)
            return QList<int>();
        choices.append(choice);
    }
    return choices;
}

// Resident memory as the kernel counts it: "VmRSS" now, "VmHWM" at its peak.
void printMemory(const char *when)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return;
    QByteArray rss = "?", peak = "?";
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            rss = line.mid(6).simplified();
        else if (line.startsWith("VmHWM:"))
            peak = line.mid(6).simplified();
    }
    std::printf("memory    %s resident, %s peak, %s\n", rss.constData(), peak.constData(), when);
}

} // namespace

int main(int argc, char **argv)
{
    ignoreFileSizeSignal();
    // A data folder of its own, before anything asks where it is.
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fputs("select_window_bench, no temporary folder.\n", stderr);
        return 1;
    }
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qunsetenv("CHATRESCUE_WEB_HOST");
    qunsetenv("CHATRESCUE_SIMULATED_PHONES");

    QApplication app(argc, argv);
    QString db;
    int messages = 0;
    int phones = 1;
    int timeoutSeconds = 600;
    int typeColumn = -1;
    int paceMs = 0;
    QString chooseText = QStringLiteral("1");
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); i += 2) {
        const QString value = i + 1 < args.size() ? args.at(i + 1) : QString();
        bool ok = !value.isEmpty();
        if (args[i] == QLatin1String("--db"))
            db = value;
        else if (args[i] == QLatin1String("--messages"))
            ok = ok && (messages = value.toInt()) > 0;
        else if (args[i] == QLatin1String("--phones"))
            ok = ok && (phones = value.toInt()) > 0;
        else if (args[i] == QLatin1String("--choose"))
            chooseText = value;
        else if (args[i] == QLatin1String("--type"))
            ok = ok && (typeColumn = value.toInt(&ok)) >= 0 && ok && typeColumn < 4;
        else if (args[i] == QLatin1String("--pace"))
            ok = ok && (paceMs = value.toInt()) > 0;
        else if (args[i] == QLatin1String("--timeout"))
            ok = ok && (timeoutSeconds = value.toInt()) > 0;
        else
            ok = false;
        if (!ok) {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    const QList<int> choices = parseChoices(chooseText, phones);
    if (db.isEmpty() == (messages == 0) || choices.isEmpty() || (paceMs > 0 && typeColumn < 0)) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (db.isEmpty()) {
        db = home.filePath(QStringLiteral("generated.db"));
        RecoveryFixture::Options options;
        options.messages = messages;
        options.chats = 50;
        try {
            RecoveryFixture::generate(db, options);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "select_window_bench, %s\n", e.what());
            return 1;
        }
    }
    for (int i = 1; i <= phones; ++i) {
        const QString phoneDb = appDataDir().absoluteFilePath(
            QStringLiteral("virtual_ios/bench%1/").arg(i, 2, 10, QLatin1Char('0')) + kPhoneFolderSmsDb);
        QDir().mkpath(QFileInfo(phoneDb).absolutePath());
        if (!QFile::copy(db, phoneDb)) {
            std::fprintf(stderr, "select_window_bench, cannot copy %s.\n", qPrintable(db));
            return 1;
        }
    }

    MainWindow window;
    window.resize(1280, 800);
    window.show();
    auto *sources = window.findChild<QTreeView *>(QStringLiteral("treeViewDS"));
    auto *list = window.findChild<QTreeView *>(QStringLiteral("treeViewSMS"));
    auto *web = window.findChild<QWebView *>(QStringLiteral("webViewSMS"));
    auto *model = sources ? qobject_cast<ItemModelMain *>(sources->model()) : nullptr;
    if (!model || !list || !web) {
        std::fputs("select_window_bench, the window's views were not found.\n", stderr);
        return 1;
    }

    GuiHeartbeat heartbeat([&app] { app.quit(); });
    struct Choice
    {
        qint64 selectedAt = -1;
        qint64 listedAt = -1;
        qint64 paintedAt = -1;
        qint64 longestBlock = 0;
        int listed = 0;
    };
    QVector<Choice> done;
    qint64 longestLoading = 0;
    bool failed = false;
    int next = 0; // the choice under way, or about to start
    // Polls until the window has no form up for 300 ms, then calls settled.
    QTimer settle;
    settle.setInterval(50);
    qint64 quietSince = -1;
    std::function<void()> settled;
    QObject::connect(&settle, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget()) {
            quietSince = -1;
            return;
        }
        if (quietSince < 0)
            quietSince = heartbeat.elapsed();
        if (heartbeat.elapsed() - quietSince < 300)
            return;
        settle.stop();
        settled();
    });
    auto choose = [&] {
        Choice choice;
        auto *phone = model->deviceRoot()->children.at(choices.at(next) - 1);
        heartbeat.restart();
        choice.selectedAt = heartbeat.elapsed();
        done.append(choice);
        sources->setCurrentIndex(model->indexOf(phone));
        done.last().listedAt = heartbeat.elapsed();
        done.last().listed = list->model()->rowCount();
    };
    // --type: each typing, how long its keys took and the longest block from
    // its first key until the window was quiet again.
    struct Typing
    {
        QString what;
        qint64 keys = 0;
        qint64 longestBlock = 0;
        QString landed; // --pace: the row the list landed on
    };
    QVector<Typing> typings;
    QVector<std::function<void()>> typingSteps;
    std::function<void()> nextTypingStep = [&] {
        if (typingSteps.isEmpty()) {
            heartbeat.done();
            return;
        }
        const std::function<void()> step = typingSteps.takeFirst();
        step();
    };
    // Runs keys as one typing; the next step starts a second later, when the
    // view's type-ahead has ended.
    auto typeInto = [&](const QString &what, const std::function<void()> &keys) {
        heartbeat.restart();
        QElapsedTimer clock;
        clock.start();
        keys();
        typings.append({what, clock.elapsed(), 0, QString()});
        QTimer::singleShot(0, [&] {
            window.grab();
            QTimer::singleShot(1000, [&] {
                typings.last().longestBlock = heartbeat.restart();
                nextTypingStep();
            });
        });
    };
    auto clickRow = [&](QTreeView *view, const QModelIndex &index) {
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(index).center());
        QTimer::singleShot(1000, [&] {
            heartbeat.restart();
            nextTypingStep();
        });
    };
    // --pace: the keys of typedAtPace, each pressed paceMs after the one
    // before. A 1 ms timer hands over every key that is due, so that keys
    // pressed while the window was busy reach it together when it is back.
    QTimer presser;
    presser.setTimerType(Qt::PreciseTimer);
    presser.setInterval(1);
    auto typeAtPace = [&](const QString &where) {
        const QString keys = QString::fromLatin1(typedAtPace);
        heartbeat.restart();
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        // Key times as a window system stamps them: milliseconds, never 0.
        const ulong firstStamp = ulong(heartbeat.elapsed()) + 1;
        auto pressed = std::make_shared<int>(0);
        typings.append({where + QStringLiteral(", \"%1\" a key each %2 ms").arg(keys).arg(paceMs), 0, 0, QString()});
        presser.disconnect();
        QObject::connect(&presser, &QTimer::timeout, [&, keys, clock, pressed, firstStamp] {
            while (*pressed < keys.size() && clock->elapsed() >= qint64(*pressed) * paceMs) {
                const QChar key = keys.at(*pressed);
                const int code = key == QLatin1Char('#') ? int(Qt::Key_NumberSign) : int(key.toUpper().unicode());
                const ulong stamp = firstStamp + ulong(*pressed) * ulong(paceMs);
                QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, QString(key));
                press.setTimestamp(stamp);
                QApplication::sendEvent(list, &press);
                QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, QString(key));
                release.setTimestamp(stamp + 50);
                QApplication::sendEvent(list, &release);
                ++*pressed;
            }
            if (*pressed < keys.size())
                return;
            presser.stop();
            typings.last().keys = clock->elapsed();
            QTimer::singleShot(0, [&] {
                window.grab();
                QTimer::singleShot(1000, [&] {
                    typings.last().longestBlock = heartbeat.restart();
                    const QModelIndex current = list->currentIndex();
                    const QString text = current.sibling(current.row(), 3).data().toString();
                    typings.last().landed = QStringLiteral("row %1, \"%2\"").arg(current.row()).arg(text.left(20));
                    nextTypingStep();
                });
            });
        });
        presser.start();
    };
    auto startTyping = [&] {
        const QString path = QString::fromLatin1(typedPath);
        const QString word = QString::fromLatin1(typedWord);
        const QString where = QStringLiteral("list column %1").arg(typeColumn);
        typingSteps = {
            [&] { clickRow(list, list->model()->index(qMin(10, list->model()->rowCount() - 1), typeColumn)); },
            [&, where, path] { typeInto(where + QStringLiteral(", the path"), [&, path] { QTest::keyClicks(list, path); }); },
            [&, where, word] { typeInto(where + QStringLiteral(", the word"), [&, word] { QTest::keyClicks(list, word); }); },
            [&, where, path] {
                typeInto(where + QStringLiteral(", Ctrl+A and the path"), [&, path] {
                    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
                    QTest::keyClicks(list, path);
                });
            },
            [&] { clickRow(sources, model->indexOf(model->deviceRoot()->children.at(choices.last() - 1))); },
            [&, path] { typeInto(QStringLiteral("source tree, the path"), [&, path] { QTest::keyClicks(sources, path); }); },
            [&, word] { typeInto(QStringLiteral("source tree, the word"), [&, word] { QTest::keyClicks(sources, word); }); },
        };
        if (paceMs > 0) {
            typingSteps.append(
                [&] { clickRow(list, list->model()->index(qMin(10, list->model()->rowCount() - 1), typeColumn)); });
            typingSteps.append([&, where] {
                typeInto(where + QStringLiteral(", Ctrl+A alone"),
                         [&] { QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier); });
            });
            // From "#00003#": "#" alone lands on "#00004#", the whole text on "#00012#".
            typingSteps.append(
                [&] { clickRow(list, list->model()->index(qMin(2, list->model()->rowCount() - 1), typeColumn)); });
            typingSteps.append([&, where] { typeAtPace(where); });
        }
        // The name of another phone: the tree chooses it, as a click does.
        if (phones > 1) {
            const QString name = model->deviceRoot()->children.at(choices.last() % phones)->text;
            typingSteps.append([&, name] {
                typeInto(QStringLiteral("source tree, another phone's name"), [&, name] { QTest::keyClicks(sources, name); });
            });
        }
        nextTypingStep();
    };
    QObject::connect(web, &QWebView::loadFinished, [&] {
        if (done.size() != next + 1 || done.last().paintedAt >= 0)
            return;
        QTimer::singleShot(0, [&] {
            window.grab();
            done.last().paintedAt = heartbeat.elapsed();
            done.last().longestBlock = heartbeat.restart();
            quietSince = -1;
            settled = [&] {
                printMemory(qPrintable(QStringLiteral("after choice %1 (phone %2)").arg(next + 1).arg(choices.at(next))));
                if (++next < choices.size())
                    choose();
                else if (typeColumn >= 0)
                    startTyping();
                else
                    heartbeat.done();
            };
            settle.start();
        });
    });

    QTimer waitForPhones;
    waitForPhones.setInterval(50);
    QObject::connect(&waitForPhones, &QTimer::timeout, [&] {
        // A progress form still up: the start-up is not over.
        if (!loadedPhones(model, phones) || QApplication::activeModalWidget())
            return;
        waitForPhones.stop();
        std::printf("loaded    %.3f s after the window showed, %d phones\n", heartbeat.elapsed() / 1e3, phones);
        // Let the start-up settle before the first click.
        QTimer::singleShot(500, [&] {
            printMemory("loaded, none chosen");
            longestLoading = heartbeat.restart();
            choose();
        });
    });
    waitForPhones.start();
    heartbeat.start();
    QTimer::singleShot(timeoutSeconds * 1000, [&] {
        failed = true;
        app.quit();
    });
    app.exec();

    if (failed || heartbeat.doneAt() < 0) {
        std::fputs("select_window_bench, the phones were not shown in time.\n", stderr);
        return 1;
    }
    std::printf("loading   %.3f s longest block\n", longestLoading / 1e3);
    for (int i = 0; i < done.size(); ++i) {
        const Choice &choice = done.at(i);
        std::printf("choice %d: phone %d, %d messages listed %.3f s and painted %.3f s after the click, "
                    "%.3f s longest block\n",
                    i + 1, choices.at(i), choice.listed, (choice.listedAt - choice.selectedAt) / 1e3,
                    (choice.paintedAt - choice.selectedAt) / 1e3, choice.longestBlock / 1e3);
    }
    for (const Typing &typing : qAsConst(typings)) {
        std::printf("typing    %s: keys %.3f s, %.3f s longest block%s\n", qPrintable(typing.what),
                    typing.keys / 1e3, typing.longestBlock / 1e3,
                    typing.landed.isEmpty() ? "" : qPrintable(QStringLiteral(", landed on ") + typing.landed));
    }
    return 0;
}
