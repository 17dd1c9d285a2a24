#pragma once

#include <QStringList>
#include <QWidget>

class QComboBox;
class QFileSystemModel;
class QLabel;
class QListWidget;
class QTreeView;

// The disk, folder and file picker of the export and import dialogs: a folder tree with the disk
// list below it and, when file patterns are given, the list of matching files beside it. It opens
// in the last folder used in this run, else the user's Documents folder, and keeps that folder in
// sight while the tree is still loading.
class FilePicker : public QWidget
{
    Q_OBJECT

public:
    // No patterns: folders only.
    explicit FilePicker(QWidget* parent = nullptr, QStringList filePatterns = {});

    QString folder() const { return m_folder; }
    // Points the tree and the disk list at a folder (the file list, when shown, follows).
    void setFolder(const QString& path);
    // The folder and a file name joined.
    QString filePath(const QString& fileName) const;
    // The file chosen in the file list, empty when none.
    QString selectedFile() const;
    // The folder becomes the one the next picker or file dialog opens in.
    void rememberFolder() const;

    QLabel* folderLabel() const { return m_folderLabel; }
    QLabel* diskLabel() const { return m_diskLabel; }
    QTreeView* folders() const { return m_tree; }
    QComboBox* disks() const { return m_disks; }
    QListWidget* files() const { return m_files; } // nullptr without patterns
    QLabel* filesLabel() const { return m_filesLabel; }

signals:
    void folderChanged(const QString& folder);
    // A double-click on a file of the file list.
    void fileActivated(const QString& name);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fillDisks();
    void diskChosen(int index);
    void fillFiles();
    void keepFolderInSight();

    QStringList m_patterns;
    QFileSystemModel* m_model;
    QLabel* m_folderLabel;
    QTreeView* m_tree;
    QLabel* m_diskLabel;
    QComboBox* m_disks;
    QLabel* m_filesLabel = nullptr;
    QListWidget* m_files = nullptr;
    QString m_folder;
    // Until the user moves in the tree, its loading folders never push the chosen one out of view.
    bool m_followFolder = true;
};
