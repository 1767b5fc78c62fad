// The camera read back from the files F3 and F4 write for a renderer.
//
// A snapshot file ("snapshot.zq1") holds lines of the key "vport_float11",
// a colon and eleven numbers (perspective, scale, location, target, up); its
// last such line counts. A scene file ("snapshot.zqf", first line "#zqf")
// holds one camera line: perspective, scale, location, target and up by name.
// Numbers are read with the program's own reader, as "%g" wrote them, and the
// scale as written is half the program's. A camera of numbers that are not
// finite, of no scale or of no line of sight or up direction is no camera.
//
// -C reads a file at start-up (camera_file_start); F6 reads the snapshot
// file of the current directory (output_read_camera).
//
// Callers: the entry point, the command executor. Writes the camera.
#pragma once

#include <string>

#include "shell/types.h"

namespace vt {

// What a camera file gives: the values as written.
struct CameraFile {
    float perspective = 0;
    float scale = 0;  // as written: half the program's scale
    Vec3 location;
    Vec3 target;
    Vec3 up;
};

enum CameraRead { camera_read_done, camera_read_no_file, camera_read_no_camera };

// Reads the camera of a snapshot or scene file (a DOS path).
CameraRead camera_file_read(const char* dos_path, CameraFile& out);

// Reads the text of such a file.
bool camera_text_read(const std::string& text, CameraFile& out);

// The file's camera into camera (the steps stay).
void camera_file_apply(const CameraFile& values);

// F6: the camera of the last line of "snapshot.zq1"; when there is none,
// nothing changes.
void output_read_camera();

}  // namespace vt
