// Writes seed records for fuzz_journal into the folder given: a merge's
// record in each state, of the earlier formats and of this one, and export
// records (pages and text) before and during a commit.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

QByteArray digest(const QByteArray &bytes)
{
    return QByteArray::number(bytes.size()) + ' ' + QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

// A record that matches the target's fixture files ("old", "new" and
// "created"); the target puts its folder in place of "@FOLDER@".
QByteArray mergeRecord(const QByteArray &state)
{
    const QByteArray sms = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
    const QByteArray created = "0123456789abcdef0123456789abcdef01234567";
    return "merge 3\nstamp 1\nstate " + state + "\nfolder @FOLDER@\nbefore " + sms + ' ' + digest("old") +
           "\nbefore Manifest.mbdb " + digest("old") + "\nwritten " + sms + ".new-1 " + digest("new") +
           "\nwritten Manifest.mbdb.new-1 " + digest("new") + "\ncreated " + created + ' ' + digest("created") +
           '\n';
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_journal_seeds <folder>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const QList<QByteArray> seeds = {
        "merge 1\nstamp 1\nstate write\ncreated 0123456789abcdef0123456789abcdef01234567\n",
        "merge 1\nstamp 1\nstate swap\ncreated 0123456789abcdef0123456789abcdef01234567\n",
        mergeRecord("write"),
        mergeRecord("swap"),
        QByteArray(mergeRecord("swap")).replace("merge 3", "merge 2"),
        "export 0123abcd\npart .a.html.0123abcd.part0/a.html\n",
        "export 0123abcd\npart .a.html.0123abcd.part0/a.html\ncommit\nold .a.html.0123abcd.old0/a.html\n",
        "export 0123abcd\n",
        "export 0123abcd\npart .a.txt.0123abcd.part0/a.txt\ncommit\nold .a.txt.0123abcd.old0/a.txt\n",
        "export 0123abcd\npart .diary.txt.0123abcd.part0/diary.txt\ncommit\n",
        "part .b.html.part0/report.docx\ncommit\nold .config.old1/x\n",
    };
    for (int i = 0; i < seeds.size(); ++i) {
        QFile file(dir.filePath(QString("seed%1").arg(i)));
        if (!file.open(QIODevice::WriteOnly) || file.write(seeds.at(i)) != seeds.at(i).size())
            return 1;
    }
    return 0;
}
