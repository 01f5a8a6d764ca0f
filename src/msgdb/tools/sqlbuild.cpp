// sqlbuild IN.sql OUT.db: runs an SQL script into a new SQLite database.
// A build step: the database is written under a temporary name and renamed,
// so a failed run never leaves a valid-looking OUT.db behind.

#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: sqlbuild IN.sql OUT.db\n");
        return 2;
    }
    const std::string output = argv[2];
    const std::string temporary = output + ".tmp";

    std::ifstream input(argv[1], std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "sqlbuild: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream script;
    script << input.rdbuf();

    std::remove(temporary.c_str());
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    char *message = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, script.str().c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "sqlbuild: %s: %s\n", argv[1], message ? message : sqlite3_errstr(rc));
        sqlite3_free(message);
        sqlite3_close(db);
        std::remove(temporary.c_str());
        return 1;
    }
    if (sqlite3_close(db) != SQLITE_OK || std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "sqlbuild: cannot write %s\n", output.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
