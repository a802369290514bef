#pragma once

#include <QString>
#include <QStringList>

// What can be told of the GPS receiver's two firmware images before anything is sent: each one a
// readable file of 1 byte to CalibrationFeature::kLargestFirmwareImage, of its kind by its suffix
// (image #1 *.fw1, image #2 *.fw2, as the receiver's firmware comes), and not one file given twice.
// The maintenance page and morvelctl check with it; the feature itself only refuses what it cannot
// open or send.
namespace GpsFirmwareFiles {

// "*.fw1" for image 1, "*.fw2" for image 2.
QString suffixOf(int image);
// Empty when the file fits image `image` (1 or 2); otherwise why not, naming the path.
QString problem(int image, const QString& path);
// Every reason the pair cannot be sent, the messages of each file first; empty when it can.
QStringList problems(const QString& firmware1, const QString& firmware2);

} // namespace GpsFirmwareFiles
