// Benchmark of the bubble view on long messages: shows a conversation of
// generated messages, each holding a run of emoji, in a web view as the main
// window does, and prints how long the markup took and how long the GUI
// thread was blocked from the selection until the page had loaded and was
// painted (the longest gap between ticks of a 10 ms heartbeat).

#include "bubblemarkup.h"
#include "bubbleviewmgr.h"
#include "guiheartbeat.h"
#include "msgdata.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWebView>

#include <cstdio>
#include <initializer_list>

namespace {

const char *const usage =
    "usage: bubble_bench [--messages N] [--emoji N] [--units N] [--hit N]\n"
    "                    [--kind pairs|hearts|mixed|sequences|latin|devanagari-words|devanagari|arabic|\n"
    "                            seq:HEX+HEX...]\n"
    "\n"
    "Shows one conversation of N messages (default 1), each of N emoji (default\n"
    "150000): pairs cycles through the supplementary emoji U+1F600..U+1F64F,\n"
    "hearts repeats U+2764 U+FE0F, mixed puts a word between every ten pairs,\n"
    "sequences cycles through emoji sequences (flags, skin tones, joined\n"
    "families and professions, keycaps, a heart) with a word between every ten,\n"
    "latin repeats a Latin phrase of five words, seq: repeats the code points given\n"
    "(seq:61+2764+FE0F: a letter and a heart).\n"
    "devanagari-words repeats two Hindi words and their spaces, devanagari and\n"
    "arabic two words without spaces. --units cuts each text to N UTF-16 units,\n"
    "repeating its pattern as often as that needs. --hit N opens the page of\n"
    "message N (1-based) as a search hit does, after the first page was shown.\n"
    "Prints the markup time and the number of pages, the longest block of the\n"
    "GUI thread and the time until the page was painted.\n";

// The units of "seq:HEX+HEX...", or a null string when a code point is not one.
QString sequenceUnits(const QString &kind)
{
    // Each hex field becomes one code point, two UTF-16 units above U+FFFF: "seq:61+2764+FE0F"
    // gives 'a', U+2764 and U+FE0F, three units. An empty field, as in "seq:" or "seq:61++2764",
    // fails toUInt and, like zero or a value past U+10FFFF, yields the null string that the --kind
    // check in main rejects.
    QString units;
    for (const QString &hex : kind.mid(4).split(QLatin1Char('+'))) {
        bool ok = false;
        const uint cp = hex.toUInt(&ok, 16);
        if (!ok || cp == 0 || cp > 0x10FFFF)
            return QString();
        if (QChar::requiresSurrogates(cp)) {
            units += QChar(QChar::highSurrogate(cp));
            units += QChar(QChar::lowSurrogate(cp));
        } else {
            units += QChar(cp);
        }
    }
    return units;
}

// The code points as UTF-16.
QString fromCodePoints(std::initializer_list<uint> points)
{
    // Same conversion as sequenceUnits but without its checks, for the fixed table below; U+1F600,
    // for one, becomes the pair D83D DE00.
    QString units;
    for (const uint cp : points) {
        if (QChar::requiresSurrogates(cp)) {
            units += QChar(QChar::highSurrogate(cp));
            units += QChar(QChar::lowSurrogate(cp));
        } else {
            units += QChar(cp);
        }
    }
    return units;
}

// The emoji of the sequences kind, in turn.
const QStringList &mixedSequences()
{
    // Built once, on the first call. It has ten entries, so the word that emojiText adds after
    // every tenth emoji falls after each full round.
    static const QStringList sequences{
        fromCodePoints({0x1F1EF, 0x1F1F5}), // flag of Japan
        fromCodePoints({0x1F44D, 0x1F3FD}), // thumbs up, medium skin tone
        fromCodePoints({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467, 0x200D, 0x1F466}), // family
        fromCodePoints({0x31, 0xFE0F, 0x20E3}), // keycap 1
        fromCodePoints({0x1F1FA, 0x1F1F8}), // flag of the United States
        fromCodePoints({0x1F469, 0x1F3FE, 0x200D, 0x1F4BB}), // woman technologist, skin tone
        fromCodePoints({0x23, 0xFE0F, 0x20E3}), // keycap #
        fromCodePoints({0x1F3F3, 0xFE0F, 0x200D, 0x1F308}), // rainbow flag
        fromCodePoints({0x1F44B, 0x1F3FB}), // waving hand, light skin tone
        fromCodePoints({0x2764, 0xFE0F}), // red heart
    };
    return sequences;
}

// The words of the script kinds, without their spaces where the kind says so.
QString scriptWords(const QString &kind)
{
    // A non-empty result makes emojiText repeat it count times; the empty result for every other
    // kind sends emojiText on to the emoji kinds.
    if (kind == QLatin1String("devanagari-words"))
        return QString::fromUtf8("\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E ");
    if (kind == QLatin1String("devanagari"))
        return QString::fromUtf8("\u0928\u092E\u0938\u094D\u0924\u0947\u0926\u0941\u0928\u093F\u092F\u093E");
    if (kind == QLatin1String("arabic"))
        return QString::fromUtf8("\u0645\u0631\u062D\u0628\u0627\u0628\u0627\u0644\u0639\u0627\u0644\u0645");
    if (kind == QLatin1String("latin"))
        return QStringLiteral("Lorem ipsum dolor sit amet, ");
    return QString();
}

QString emojiText(const QString &kind, int count)
{
    const QString words = scriptWords(kind);
    if (!words.isEmpty())
        return words.repeated(count);
    // The reserve is only an estimate: pairs take two units per emoji, while sequences and the
    // words of mixed take more.
    QString text;
    text.reserve(count * 3);
    // A seq: kind repeats its units count times, with no words between them.
    if (kind.startsWith(QLatin1String("seq:"))) {
        const QString units = sequenceUnits(kind);
        for (int i = 0; i < count; ++i)
            text += units;
        return text;
    }
    for (int i = 0; i < count; ++i) {
        if (kind == QLatin1String("sequences")) {
            text += mixedSequences().at(i % mixedSequences().size());
            if (i % 10 == 9)
                text += QLatin1String(" word ");
            continue;
        }
        if (kind == QLatin1String("hearts")) {
            text += QChar(0x2764);
            text += QChar(0xFE0F);
            continue;
        }
        // Only pairs and mixed get here, since every other kind has returned or continued above.
        // They cycle through 0x50 = 80 code points, so i = 85 gives U+1F605; mixed adds " word "
        // after i = 9, 19 and so on.
        const uint cp = 0x1F600 + uint(i % 0x50);
        text += QChar(QChar::highSurrogate(cp));
        text += QChar(QChar::lowSurrogate(cp));
        if (kind == QLatin1String("mixed") && i % 10 == 9)
            text += QLatin1String(" word ");
    }
    return text;
}

MsgMessageList generate(MsgData &data, int messages, int emoji, int units, const QString &kind)
{
    // One handle and one chat hold every message; the chat lists the handle under the key "1",
    // matching the handle_id 1 given to received messages.
    auto *h = new _MsgHandle;
    h->rowid = 1;
    h->id = QStringLiteral("+15550100");
    data.putHandle(h);
    auto *c = new _MsgChat;
    c->rowid = 1;
    c->guid = QStringLiteral("SMS;-;+15550100");
    c->chat_identifier = h->id;
    c->service_name = QStringLiteral("SMS");
    c->style = 45;
    c->handles.insert(QStringLiteral("1"), h);
    data.putChat(c);
    MsgMessageList list;
    QString text = emojiText(kind, emoji);
    // --units replaces the text with its smallest pattern, repeated and cut. The latin pattern is
    // 28 units, so --units 100 repeats it 100 / 28 + 1 = 4 times, 112 units, and keeps the first
    // 100.
    if (units > 0) {
        // The sequences kind repeats its whole round, word included.
        const QString pattern = emojiText(kind, kind == QLatin1String("sequences") ? mixedSequences().size() : 1);
        text = pattern.repeated(units / pattern.size() + 1).left(units);
    }
    // Messages alternate: odd i are sent by me with no handle and handle_id 0, even i are received
    // from the one handle. Dates step 120 apart, and every message carries the same text.
    for (int i = 1; i <= messages; ++i) {
        auto *m = new _MsgMessage;
        m->rowid = m->key = i;
        m->guid = QStringLiteral("bench-%1").arg(i);
        m->chat = c;
        m->is_from_me = i % 2;
        m->handle = m->is_from_me ? nullptr : h;
        m->handle_id = m->handle ? 1 : 0;
        m->date = 400000000 + 120 * i;
        m->editTraits().service = QStringLiteral("SMS");
        m->text = text;
        c->messages.insert(m->rowid, m);
        data.putMessage(m);
        list << m;
    }
    return list;
}

} // namespace

int main(int argc, char **argv)
{
    // Offscreen unless a platform is already chosen, so the web view renders without a display; a
    // QT_QPA_PLATFORM that is already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int messages = 1;
    int emoji = 150000;
    int units = 0;
    int hit = 0;
    QString kind = QStringLiteral("pairs");
    const QStringList args = app.arguments().mid(1);
    // Options come in pairs of name and value. A lone name, an empty value, a value that is not a
    // positive number or an unknown name prints the usage and exits 2. --kind accepts a listed
    // kind, or a seq: kind whose units sequenceUnits can build.
    for (int i = 0; i < args.size(); i += 2) {
        const QString value = i + 1 < args.size() ? args.at(i + 1) : QString();
        bool ok = !value.isEmpty();
        if (args[i] == QLatin1String("--messages"))
            ok = ok && (messages = value.toInt()) > 0;
        else if (args[i] == QLatin1String("--emoji"))
            ok = ok && (emoji = value.toInt()) > 0;
        else if (args[i] == QLatin1String("--units"))
            ok = ok && (units = value.toInt()) > 0;
        else if (args[i] == QLatin1String("--hit"))
            ok = ok && (hit = value.toInt()) > 0;
        else if (args[i] == QLatin1String("--kind"))
            ok = ok && (QStringList{"pairs", "hearts", "mixed", "sequences", "latin", "devanagari-words", "devanagari", "arabic"}.contains(kind = value) || (kind.startsWith(QLatin1String("seq:")) && !sequenceUnits(kind).isNull()));
        else
            ok = false;
        if (!ok) {
            std::fputs(usage, stderr);
            return 2;
        }
    }

    MsgData data;
    const MsgMessageList list = generate(data, messages, emoji, units, kind);
    // The list's size is --messages, so --hit can only be checked against it here, after
    // generation.
    if (hit > list.size()) {
        std::fputs(usage, stderr);
        return 2;
    }
    QElapsedTimer markupTimer;
    markupTimer.start();
    const QVector<int> pageStarts = bubblePageStarts(list);
    // The timed markup is for the page the run ends on. With --hit it is the page bubblePageOf
    // gives for message hit - 1, since hit is 1-based on the command line; otherwise it is page 1.
    const int shownPage = hit > 0 ? bubblePageOf(pageStarts, hit - 1) : 1;
    const QString html = bubblePageMarkup(list, pageStarts, shownPage, viewFileRefs());
    std::printf("markup    %.3f s  %d characters, page %d of %d\n", markupTimer.nsecsElapsed() / 1e9, html.size(),
        shownPage, pageStarts.size());

    QWebView view;
    view.resize(900, 600);
    view.show();
    BubbleViewMgr mgr;
    mgr.setWebView(&view);

    // The heartbeat is handed app.quit as its callback; nothing else in this run quits the event
    // loop that app.exec below runs.
    GuiHeartbeat heartbeat([&app] { app.quit(); });
    qint64 selectedAt = 0;
    // With --hit, the first page is only the start: the measure begins when
    // the search's hit is chosen.
    bool hitChosen = hit == 0;
    // Runs once the first page has loaded and been painted. It restarts the heartbeat so that only
    // the hit is measured, notes the moment and scrolls to message hit - 1. If the current page
    // stays the same, no load follows and loadFinished would not come again, so the measure ends
    // here.
    const auto chooseHit = [&] {
        hitChosen = true;
        heartbeat.restart();
        selectedAt = heartbeat.elapsed();
        const int before = mgr.currentPage();
        mgr.scrollToPos(hit - 1);
        if (mgr.currentPage() == before)
            heartbeat.done();
    };
    // Each finished load waits for the next turn of the event loop, then grab forces a paint.
    // Under --hit the first load leads to chooseHit; any later load, or the first load without
    // --hit, ends the measure.
    QObject::connect(&view, &QWebView::loadFinished, [&] {
        // The first paint of the loaded page, as the window would do it.
        QTimer::singleShot(0, [&] {
            view.grab();
            if (hitChosen)
                heartbeat.done();
            else
                chooseHit();
        });
    });
    // The 100 ms delay lets app.exec start first, so the heartbeat is already ticking while
    // showBubble does its work and any block it causes is seen.
    QTimer::singleShot(100, [&] {
        selectedAt = heartbeat.elapsed();
        heartbeat.start();
        mgr.showBubble(list);
    });
    app.exec();
    // longest and doneAt are printed as seconds after division by 1e3.
    std::printf("blocked   %.3f s longest\n", heartbeat.longest() / 1e3);
    std::printf("painted   %.3f s after the %s\n", (heartbeat.doneAt() - selectedAt) / 1e3, hit > 0 ? "hit" : "selection");
    return 0;
}
