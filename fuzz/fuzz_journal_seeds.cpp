// Writes seed records for fuzz_journal into the folder given: a merge's
// record in each state and an export's record before and during a commit.

#include <QDir>
#include <QFile>

#include <cstdio>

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
        "export 0123abcd\npart .a.html.0123abcd.part0/a.html\n",
        "export 0123abcd\npart .a.html.0123abcd.part0/a.html\ncommit\nold .a.html.0123abcd.old0/a.html\n",
        "part .b.html.part0/report.docx\ncommit\nold .config.old1/x\n",
    };
    for (int i = 0; i < seeds.size(); ++i) {
        QFile file(dir.filePath(QString("seed%1").arg(i)));
        if (!file.open(QIODevice::WriteOnly) || file.write(seeds.at(i)) != seeds.at(i).size())
            return 1;
    }
    return 0;
}
