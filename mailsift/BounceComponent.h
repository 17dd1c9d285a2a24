#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>

namespace mailsift {

// What the bounce analysis needs of the bounce component: one examination of a message file.
class BounceExaminer
{
public:
    virtual ~BounceExaminer() = default;

    struct Verdict
    {
        QString address; // "" when the component names none
        int type = 0; // 1 = hard bounce
    };

    // Creates a fresh component, examines the message (the bytes of temp.eml) and releases the
    // component. False (with the reason) when the component cannot be created or called.
    [[nodiscard]] virtual bool examine(QByteArrayView message, Verdict* verdict, QString* error) = 0;
};

// The bounce component of libtarnletbounce.so in the program folder, created by its class
// identifier through the library's factory.
class BounceLibrary final : public BounceExaminer
{
public:
    ~BounceLibrary() override;
    BounceLibrary(const BounceLibrary&) = delete;
    BounceLibrary& operator=(const BounceLibrary&) = delete;

    // Loads the library; nullptr (with the reason) when it or its factory is missing.
    static std::unique_ptr<BounceLibrary> load(const QString& programFolder, QString* error);

    bool examine(QByteArrayView message, Verdict* verdict, QString* error) override;

private:
    BounceLibrary() = default;

    void* m_handle = nullptr;
    void* m_factory = nullptr;
};

} // namespace mailsift
