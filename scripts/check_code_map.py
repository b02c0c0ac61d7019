#!/usr/bin/env python3
"""Holds code/ to the map in code/README.md, reading #include lines only.

Fails on an include that climbs the order of layers or of the viewer's rooms, on a layer's
private header used outside that layer, on a POSIX or X11 header under apps/, and on a viewer
file including a UI header the map does not name as public. The allowed exceptions are the
short list below, each with its reason; code/README.md lists the same ones.

    check_code_map.py [--root DIR]   check DIR/code (default: this checkout)
    check_code_map.py --self-test    check this checkout, then scratch copies with one breach
                                     of each kind added, each of which must fail
"""
import os
import re
import shutil
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

# Layers by folder (the longest prefix names a file's layer) and the layers each may include
# besides itself, as code/CMakeLists.txt links them.
LAYERS = {
    'tw_base': {'tw_os'},
    'tw_os': {'tw_base'},
    'tw_os_linux/base': {'tw_os', 'tw_base'},
    'tw_os_linux/window_manager': {'tw_os', 'tw_base', 'tw_os_linux/base'},
    'tw_crash_report': {'tw_os', 'tw_base'},
    'tw_gpu': {'tw_os', 'tw_base', 'tw_crash_report'},
    'tw_font_cache': {'tw_os', 'tw_base'},
    'tw_draw': {'tw_gpu', 'tw_font_cache', 'tw_os', 'tw_base', 'tw_crash_report'},
    'tw_ui': {'tw_draw', 'tw_gpu', 'tw_font_cache', 'tw_os', 'tw_base', 'tw_crash_report'},
    'tw_content': {'tw_os', 'tw_base'},
    'tw_artifact_cache': {'tw_os', 'tw_base'},
    'tw_file_stream': {'tw_artifact_cache', 'tw_content', 'tw_os', 'tw_base'},
    'tw_protocols/raster': {'tw_artifact_cache', 'tw_os', 'tw_base'},
    'tw_protocols/heif/hevc': {'tw_protocols/raster', 'tw_artifact_cache', 'tw_os', 'tw_base'},
    'tw_protocols/av1': {'tw_protocols/raster', 'tw_artifact_cache', 'tw_os', 'tw_base'},
    'tw_protocols/heif': {'tw_protocols/heif/hevc', 'tw_protocols/av1', 'tw_protocols/raster',
                          'tw_artifact_cache', 'tw_os', 'tw_base'},
    'tw_protocols/jxl': {'tw_protocols/raster', 'tw_artifact_cache', 'tw_os', 'tw_base'},
    'tw_protocols/pdf': {'tw_protocols/raster', 'tw_artifact_cache', 'tw_os', 'tw_base'},
    'tw_color': {'tw_os', 'tw_base'},
    'tw_net': {'tw_os', 'tw_base'},
    'tw_tls': {'tw_net', 'tw_os', 'tw_base'},
    'tw_http': {'tw_tls', 'tw_net', 'tw_os', 'tw_base'},
    'apps': None,  # the top: any layer's public headers
}

# Folders whose headers are their layer's own: the platform's build behind a neutral header.
PRIVATE_FOLDERS = {
    'tw_os_linux/': ('tw_os_linux/base', 'tw_os_linux/window_manager'),
    'tw_gpu/device/': ('tw_gpu',),
}

# The UI headers the viewer may include: all but the layer's own `*_internal.h`.
UI_PUBLIC = re.compile(r'^tw_ui/(?!(.*/)?[a-z_]*_internal\.h$)[a-z_/]+\.h$')

# System headers that are POSIX or X11 rather than the C and C++ libraries.
PLATFORM_HEADER = re.compile(
    r'^(unistd|fcntl|dirent|poll|pthread|signal|dlfcn|spawn|termios|pwd|grp|glob|fnmatch|'
    r'netdb|syslog|sched|semaphore|ifaddrs|link|elf|execinfo|ucontext)\.h$'
    r'|^(sys|arpa|netinet|net|linux|xcb|X11|xkbcommon|dbus|vulkan)/')

# The viewer's rooms, bottom to top: a file may include its own room and the rooms below. Each
# area's record (`*_state.h`) sits at the bottom with app_state.h and may be included by any room.
ROOMS = [
    ('state', ('app_state.h',)),
    ('libraries', ('workspace/model/', 'update/fetch.', 'update/format.', 'update/install.',
                   'update/key.', 'desktop/entry_text.', 'fonts.')),
    ('services', ('services/',)),
    ('prefs', ('prefs/',)),
    ('document', ('document/',)),
    ('views', ('views/',)),
    ('palette', ('palette/',)),
    ('workspace', ('workspace/',)),
    ('update, desktop', ('update/', 'desktop/')),
    ('chrome', ('chrome/',)),
    ('frame', ('frame.',)),
    ('app', ('app.', 'main.', 'layers.')),
]

# Allowed exceptions: (including file, included header) under code/, with the reason. The same
# list stands in code/README.md, with the document's writes into the window's record, which no
# include shows.
EXCEPTIONS = {
    ('apps/orlet/workspace/workspaces.cpp', 'apps/orlet/chrome/menus.h'):
        'a workspace command held back while the editor had unsaved edits starts the workspace '
        'menu\'s import dialog once they are saved or discarded',
    ('tw_font_cache/font_cache.h', 'tw_gpu/gpu.h'):
        'the atlas pages are GPU texture handles that the draw layer fills; the font cache calls '
        'nothing of the GPU layer',
}


def layer_of(path):
    best = None
    for layer in LAYERS:
        if path == layer or path.startswith(layer + '/'):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def room_of(app_path):
    """Room index of a path under apps/orlet/, or None for a state record."""
    if state_record(app_path):
        return 0
    found = None
    for index, (_, prefixes) in enumerate(ROOMS):
        for prefix in prefixes:
            if app_path.startswith(prefix) and (found is None or found[1] < len(prefix)):
                found = (index, len(prefix))
    return found[0] if found else None


def state_record(app_path):
    name = os.path.basename(app_path)
    return name == 'app_state.h' or name.endswith('_state.h')


def breaches_of(code_root):
    breaches = []
    used = set()
    for folder, _, names in os.walk(code_root):
        for name in sorted(names):
            if not name.endswith(('.h', '.cpp', '.inc')):
                continue
            full = os.path.join(folder, name)
            path = os.path.relpath(full, code_root).replace(os.sep, '/')
            with open(full, encoding='utf-8', errors='replace') as f:
                lines = f.readlines()
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if match:
                    quoted = match.group(1) == '"'
                    if (path, match.group(2)) in EXCEPTIONS:
                        used.add((path, match.group(2)))
                    why = breach(path, match.group(2), quoted)
                    if why:
                        breaches.append('%s:%d: %s: %s' % (path, number, match.group(2), why))
    for path, header in sorted(set(EXCEPTIONS) - used):
        breaches.append('%s: %s: an allowed exception that no longer occurs (drop it here and in the map)' % (path, header))
    return breaches


def breach(path, header, quoted):
    if (path, header) in EXCEPTIONS:
        return None
    layer = layer_of(path)
    if not quoted:
        if layer == 'apps' and PLATFORM_HEADER.search(header):
            return 'a POSIX or X11 header in the viewer (use the OS layer)'
        return None
    target = layer_of(header)
    if target is None or layer is None:
        return None
    for folder, owners in PRIVATE_FOLDERS.items():
        if header.startswith(folder) and layer not in owners:
            return 'a private header of %s used outside it' % owners[0].split('/')[0]
    if header.endswith('_internal.h') and target != layer:
        return 'a header internal to %s used outside it' % target
    if target != layer and LAYERS[layer] is not None and target not in LAYERS[layer]:
        return 'climbs from %s to %s' % (layer, target)
    if layer == 'apps':
        if target == 'tw_ui' and not UI_PUBLIC.match(header):
            return 'a UI header the map does not name as public'
        if target == 'apps' and path.startswith('apps/orlet/') and header.startswith('apps/orlet/'):
            source = path[len('apps/orlet/'):]
            included = header[len('apps/orlet/'):]
            if state_record(source) and not (included == 'app_state.h'):
                return 'a state record includes more than app_state.h and layers'
            source_room, included_room = room_of(source), room_of(included)
            if source_room is not None and included_room is not None and included_room > source_room:
                return 'climbs from room %s to room %s' % (ROOMS[source_room][0], ROOMS[included_room][0])
    return None


def self_test(repo):
    """Each kind of breach added to a scratch copy must make the check fail."""
    plants = [
        ('climbing layer', 'tw_base/arena.cpp', '#include "tw_ui/ui_inc.h"'),
        ('climbing room', 'apps/orlet/document/open.cpp', '#include "apps/orlet/chrome/title_bar.h"'),
        ('state record', 'apps/orlet/palette/palette_state.h', '#include "apps/orlet/views/views.h"'),
        ('private header', 'apps/orlet/frame.cpp', '#include "tw_gpu/device/vulkan/gpu_vk.h"'),
        ('private OS header', 'tw_gpu/gpu_pass.cpp', '#include "tw_os_linux/window_manager/os_wm_linux.h"'),
        ('POSIX header', 'apps/orlet/app.cpp', '#include <unistd.h>'),
        ('X11 header', 'apps/orlet/frame.cpp', '#include <xcb/xcb.h>'),
        ('UI internal', 'apps/orlet/chrome/status_bar.cpp', '#include "tw_ui/ui_internal.h"'),
        ('UI widgets internal', 'apps/orlet/chrome/status_bar.cpp', '#include "tw_ui/widgets/ui_widgets_internal.h"'),
    ]
    failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        for kind, target, line in plants:
            copy = os.path.join(scratch, 'code')
            if os.path.exists(copy):
                shutil.rmtree(copy)
            shutil.copytree(os.path.join(repo, 'code'), copy)
            with open(os.path.join(copy, target), 'a', encoding='utf-8') as f:
                f.write('\n' + line + '\n')
            found = breaches_of(copy)
            if len(found) == 1:
                print('self-test: %s fails as it should: %s' % (kind, found[0]))
            else:
                print('self-test: %s added to %s gave %d breaches, not 1' % (kind, target, len(found)))
                for b in found:
                    print('  ' + b)
                failed += 1
    return failed


def main(argv):
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if '--root' in argv:
        repo = argv[argv.index('--root') + 1]
    found = breaches_of(os.path.join(repo, 'code'))
    for b in found:
        print(b)
    if found:
        print('code map check: %d includes break the map in code/README.md' % len(found))
        return 1
    if '--self-test' in argv:
        failed = self_test(repo)
        if failed:
            return 1
    print('code map check: every include keeps to the map')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
