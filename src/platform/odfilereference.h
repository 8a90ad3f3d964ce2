#pragma once

#include <QString>

// Turns a file-reference URL into an ordinary file URL. This system has no
// file-reference URLs: every URL is already the ordinary one and comes back unchanged.
QString ODResolveFileReferenceURL(QString& url);
