// Writes one small document with writeAtomically, so a test can run it under strace and make the
// file system refuse the directory sync. Exit 0: written; 1: refused; 2: usage.

#include "BackupPrimitives.h"

#include <QString>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    return TamselBackup::writeAtomically(QString::fromLocal8Bit(argv[1]), "{\"a\":1}") ? 0 : 1;
}
