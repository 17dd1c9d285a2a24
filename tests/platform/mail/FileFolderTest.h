#pragma once

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A test with a folder of its own for the files a message embeds or attaches.
class FileFolderTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString writeFile(const QString& name, const QByteArray& data)
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        return file.fileName();
    }

    QTemporaryDir dir;
};
