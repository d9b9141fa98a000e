// A real video for the tests to play: about a second of GStreamer's moving
// test pattern, VP8 in WebM, which Chromium decodes itself and WebKitGTK
// decodes through GStreamer. Made once per test process in a temporary
// folder that goes when the process ends.

import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
let made;

/** The clip's path; the first call makes it (gst-launch-1.0 must be installed). */
export function videoClip() {
  made ??= (async () => {
    const folder = mkdtempSync(path.join(tmpdir(), 'tavik-clip-'));
    process.once('exit', () => rmSync(folder, { recursive: true, force: true }));
    const file = path.join(folder, 'clip.webm');
    await run('gst-launch-1.0', [
      '-q',
      'videotestsrc', 'pattern=ball', 'num-buffers=24', '!',
      'video/x-raw,width=320,height=240,framerate=24/1', '!',
      'vp8enc', 'deadline=1', '!',
      'webmmux', '!',
      'filesink', `location=${file}`,
    ]);
    return file;
  })();
  return made;
}
