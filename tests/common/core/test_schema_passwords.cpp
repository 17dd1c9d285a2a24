/*
 * Checks that a password is stored in a protected form, that the clear text comes back on reading,
 * and that every column named in storedPasswordColumns exists in the master schema.
 */
#include "common/core/Schema.h"
#include "common/core/StoredPassword.h"
#include "platform/db/Connection.h"
#include "platform/db/Statement.h"
#include "support/TestHome.h"

class StoredPasswords : public HomeTest
{
};

TEST_F(StoredPasswords, areStoredProtectedAndReadBackClear)
{
    db::Connection master;
    QString error;
    ASSERT_TRUE(master.open(home.file("velmoran.sto"), &error, db::Connection::OpenMode::Create));
    ASSERT_TRUE(schema::createMasterSchema(master, &error));
    ASSERT_TRUE(schema::insertConfigurationRow(master, &error));
    // Each table and column listed as holding a stored password must be known to findColumn, which
    // gives nullptr for an unknown one.
    for (const StoredPasswordColumn& column : storedPasswordColumns)
        EXPECT_NE(schema::findColumn(column.table, column.column), nullptr) << column.column;

    // The sample holds a blank and a single quote. The stored form must begin with the PV1: marker
    // and must not contain the clear text.
    const std::optional<QString> stored = PasswordToStore("s3cret pass'word", &error);
    ASSERT_TRUE(stored.has_value()) << error.toStdString();
    EXPECT_TRUE(stored->startsWith("PV1:"));
    EXPECT_FALSE(stored->contains("s3cret"));
    ASSERT_TRUE(db::execute(master, "UPDATE tblConfiguration SET SMTPPassword = ?", {*stored}));
    EXPECT_EQ(PasswordFromStored(db::scalar(master, "SELECT SMTPPassword FROM tblConfiguration")), "s3cret pass'word");

    // Values of earlier files are the clear password; Null is none.
    EXPECT_EQ(PasswordFromStored(QString("plain")), "plain");
    EXPECT_EQ(PasswordFromStored(QVariant()), "");
    // A password column that was never set reads back as an empty password.
    EXPECT_EQ(PasswordFromStored(db::scalar(master, "SELECT ReturnPathPOPPassword FROM tblConfiguration")), "");
}
