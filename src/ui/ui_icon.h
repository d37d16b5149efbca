#pragma once

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPixmap>

// An icon from one of the program's PNG resources, decoded once (GUI thread
// only). Named as PNG on purpose: an icon built from a file name first asks
// every image plugin whether it knows the file, which costs a noticeable
// part of start-up.
inline QIcon ui_icon(const char* path)
{
    static QHash<const char*, QIcon> cache;
    auto it = cache.find(path);
    if (it == cache.end()) {
        it = cache.insert(path, QIcon(QPixmap::fromImage(QImage(QString::fromLatin1(path), "PNG"))));
    }
    return it.value();
}
