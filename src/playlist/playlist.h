#pragma once

#include "playlist/playlistitem.h"

#include <QAbstractListModel>
#include <QAtomicInteger>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>

class PlaylistShuffler;
class QThread;

// The list of local audio files queued to play into the broadcast mix, for
// the playlist window and the set-up wizard. It lives on the GUI thread, owns
// its items and its shuffler, steers the playback engine only through queued
// signals (playItem, stopItem, seekItem, pauseItem) and hears back through
// playItemResult, next and updatePlayProgress. Each user's list is kept in an
// extended M3U file of its own in the application data folder.
class Playlist : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int currentIndex READ getCurrentIndex WRITE setCurrentIndex NOTIFY indexChanged)
    Q_PROPERTY(PlaylistState state READ getState NOTIFY stateChanged)
    Q_PROPERTY(int currentPosition READ getCurrentPosition NOTIFY positionChanged)
    Q_PROPERTY(int totalDuration READ getTotalDuration NOTIFY totalDurationChanged)
    Q_PROPERTY(bool repeat READ shouldRepeat NOTIFY repeatChanged)
    Q_PROPERTY(bool shuffle READ shouldShuffle NOTIFY shuffleChanged)

public:
    enum PlaylistState {
        PLAYLIST_STATE_NONE = 0,
        PLAYLIST_STATE_STOPPED = 1,
        PLAYLIST_STATE_PLAYING = 2,
        PLAYLIST_STATE_PAUSED = 3,
    };
    Q_ENUM(PlaylistState)

    enum DeviceRoles {
        RolePath = Qt::UserRole + 1,
        RoleValid,
        RoleTitle,
        RoleArtist,
        RoleComment,
        RoleAlbum,
        RoleGenre,
        RoleYear,
        RoleTrack,
        RoleDuration,
    };
    Q_ENUM(DeviceRoles)

    explicit Playlist(const QString& name, QObject* parent = nullptr);
    ~Playlist() override;

    QString getName() const { return m_name; }
    QString getFilename() const { return m_fileName; }
    PlaylistShuffler* shuffler() const { return m_shuffler; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    PlaylistItem* getItem(int index) const;

    int getCurrentIndex() const { return m_currentIndex; }
    void setCurrentIndex(int index);
    PlaylistState getState() const { return m_state; }
    int getCurrentPosition() const { return m_currentPosition; }
    int getTotalDuration() const;
    bool shouldRepeat() const;
    bool shouldShuffle() const { return m_shuffle; }
    int sortRole() const { return m_sortRole; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }
    int failedRowCount() const { return m_failedRows.size(); }
    // Rows whose tags and duration are still being read.
    int pendingTagReads() const { return m_tagRequests.size(); }

    // False for a path that the playlist file cannot hold (a line break).
    Q_INVOKABLE bool addItem(QString path, int index);
    // The path of a dropped or chosen file URL, byte for byte.
    Q_INVOKABLE QString pathFromUrl(const QUrl& url) const { return PlaylistItem::pathFromUrl(url); }
    Q_INVOKABLE bool deleteItem(int index);
    Q_INVOKABLE bool moveItem(int fromIdx, int toIdx);
    Q_INVOKABLE void clear();
    Q_INVOKABLE void reset();
    Q_INVOKABLE QVariant getItemInfo(int index) const;
    Q_INVOKABLE QVariant getCurrentItemInfo() const;
    Q_INVOKABLE void setSingleTrackMode(bool singleTrackMode);
    Q_INVOKABLE void sortByRole(DeviceRoles role, bool ascending);

    // The per-user playlist file.
    void updateFilename();
    Q_INVOKABLE bool save();
    Q_INVOKABLE bool load();

signals:
    void indexChanged();
    void stateChanged();
    void positionChanged();
    void totalDurationChanged();
    void repeatChanged();
    void shuffleChanged();
    void loaded();

    // To the playback engine; the item travels as a copy of what opening it
    // needs, never as a pointer into this list.
    void playItem(PlaylistItemSource item, bool doNotReset);
    void stopItem();
    void seekItem(int offsetInSeconds);
    void pauseItem(bool paused);

    // To the shuffler.
    void shufflePlaylist(QList<PlaylistItem*> playlistItems);
    void playlistRepeat(bool repeat);
    void itemPlaying(int itemIndex);
    void itemAdded(int itemIndex, uint playlistLength);
    void itemDeleted(int itemIndex, uint playlistLength);
    void itemMoved(int fromIdx, int toIdx);

    // To the tag reader's thread.
    void readTags(quint64 itemId, QString path);

public slots:
    bool start();
    void stop();
    void next(bool doNotReset = false, bool userNext = false);
    void prev();
    void pause();
    void pauseOrResume();
    void playIndex(int index);
    void seek(int offsetInSeconds);
    void toggleRepeat(bool repeatActive);
    void toggleShuffle(bool shuffleActive);

    // The engine's reports.
    void playItemResult(bool started);
    void updatePlayProgress(int positionInMs);

    void handleUserIdChanged();

private slots:
    void handleTagsRead(quint64 itemId, PlaylistItemTags tags);

private:
    void requestTags(PlaylistItem* item);
    bool isRow(int index) const { return index >= 0 && index < m_items.size(); }
    void becomePlaying();
    void enterPlay(PlaylistItem* item, bool doNotReset);
    void prepareShuffler();
    void setState(PlaylistState state);
    void addToTotalDuration(qint64 seconds);
    void emitRowChanged(int row);

    QString m_name;
    QString m_fileName;
    QList<PlaylistItem*> m_items;
    int m_currentIndex = -1;
    int m_currentPosition = 0;
    PlaylistState m_state = PLAYLIST_STATE_STOPPED;
    qint64 m_totalDuration = 0;
    bool m_singleTrackMode = false;
    bool m_repeat = false;
    bool m_shuffle = false;
    int m_sortRole = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    QSet<int> m_failedRows;
    PlaylistShuffler* m_shuffler = nullptr;
    // Tags are read on a thread of their own: a file can take long to read
    // (a slow disk, a large file without audio) and the window must not wait.
    QThread* m_tagThread = nullptr;
    PlaylistItemTagReader* m_tagReader = nullptr;
    // Requests for items older than this are dropped unread by the reader.
    QAtomicInteger<quint64> m_tagsObsoleteBelow{0};
    // Reads asked for and not yet answered, by item id.
    QHash<quint64, int> m_tagRequests;
};
