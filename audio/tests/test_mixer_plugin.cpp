// A sound card's controls without a sound card: an external control plugin
// of alsa-lib whose boolean two-channel controls live in a text file, one
// control a line ("<left> <right> <name>"). alsa-lib loads it for a control
// device of type "testmixer":
//   ctl_type.testmixer { lib "<this library>" }
//   ctl.name { type testmixer state "<file>" }
// The file is read when the device opens and written at every change, so
// tests see through it what the mixer changed.
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One line of the state file: the left value, then the right value, then the name.
struct Control {
    std::string name;
    long values[2];
};

// Holds the plugin's whole state. The ALSA structure is a member whose private_data points back to
// this object, so both live and die together: the open function allocates it and Close frees it.
struct TestMixer {
    snd_ctl_ext_t ext{};
    std::string statePath;
    std::vector<Control> controls;

    bool Load() {
        std::ifstream in(statePath);
        if (!in) return false;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            Control control{};
            // A line that does not start with two numbers is skipped, and so it is missing from
            // the file after the next Save().
            if (!(fields >> control.values[0] >> control.values[1])) continue;
            // Takes the rest of the line after the blanks, so names keep their inner spaces: "0 1
            // Mic Capture Switch" gives 0, 1 and "Mic Capture Switch".
            std::getline(fields >> std::ws, control.name);
            controls.push_back(control);
        }
        return true;
    }

    void Save() const {
        // Rewrites the whole file in the order it was loaded.
        std::ofstream out(statePath, std::ios::trunc);
        for (const Control& c : controls)
            out << c.values[0] << ' ' << c.values[1] << ' ' << c.name << '\n';
    }
};

TestMixer* Of(snd_ctl_ext_t* ext) {
    return static_cast<TestMixer*>(ext->private_data);
}

void Close(snd_ctl_ext_t* ext) {
    // The ext structure lies inside the deleted object, so nothing may use it afterwards.
    delete Of(ext);
}

int Count(snd_ctl_ext_t* ext) {
    return static_cast<int>(Of(ext)->controls.size());
}

int List(snd_ctl_ext_t* ext, unsigned int offset, snd_ctl_elem_id_t* id) {
    const auto& controls = Of(ext)->controls;
    if (offset >= controls.size()) return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, controls[offset].name.c_str());
    return 0;
}

// The key is the control's index in the vector. It stays valid because controls are added only
// while loading. If a name occurs twice, the first one is found.
snd_ctl_ext_key_t Find(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id) {
    const auto& controls = Of(ext)->controls;
    const char* name = snd_ctl_elem_id_get_name(id);
    for (std::size_t i = 0; i < controls.size(); ++i)
        if (controls[i].name == name) return i;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

// Every control has the same shape: a boolean with two values that can be read and written.
int Attribute(snd_ctl_ext_t*, snd_ctl_ext_key_t, int* type, unsigned int* access,
              unsigned int* count) {
    *type = SND_CTL_ELEM_TYPE_BOOLEAN;
    *access = SND_CTL_EXT_ACCESS_READWRITE;
    *count = 2;
    return 0;
}

int IntegerInfo(snd_ctl_ext_t*, snd_ctl_ext_key_t, long* min, long* max, long* step) {
    *min = 0;
    *max = 1;
    *step = 0;
    return 0;
}

int Read(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    const auto& controls = Of(ext)->controls;
    if (key >= controls.size()) return -EINVAL;
    value[0] = controls[key].values[0];
    value[1] = controls[key].values[1];
    return 0;
}

// Returns 1 for a change and 0 when both values already match, in which case the file is left
// alone. The change is saved before returning, so a test can read it straight away.
int Write(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    TestMixer* mixer = Of(ext);
    if (key >= mixer->controls.size()) return -EINVAL;
    long* now = mixer->controls[key].values;
    if (now[0] == value[0] && now[1] == value[1]) return 0;
    now[0] = value[0];
    now[1] = value[1];
    mixer->Save();
    return 1;
}

void Subscribe(snd_ctl_ext_t*, int) {}

int ReadEvent(snd_ctl_ext_t*, snd_ctl_elem_id_t*, unsigned int*) {
    // There are never events to report, which goes with the poll descriptor of -1 set at opening.
    return -EAGAIN;
}

// The table has static lifetime because each opened mixer keeps a pointer to it. Callbacks not
// assigned here stay null.
const snd_ctl_ext_callback_t kCallbacks = [] {
    snd_ctl_ext_callback_t c{};
    c.close = Close;
    c.elem_count = Count;
    c.elem_list = List;
    c.find_elem = Find;
    c.get_attribute = Attribute;
    c.get_integer_info = IntegerInfo;
    c.read_integer = Read;
    c.write_integer = Write;
    c.subscribe_events = Subscribe;
    c.read_event = ReadEvent;
    return c;
}();

}  // namespace

extern "C" {

// The macro declares the open function alsa-lib looks up for this type, with the parameters
// handlep, name, root, conf and mode used below.
__attribute__((visibility("default"))) SND_CTL_PLUGIN_DEFINE_FUNC(testmixer) {
    (void)root;
    const char* statePath = nullptr;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* entry = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(entry, &id) < 0) continue;
        // Other entries, such as "type", are passed over. The string belongs to the configuration,
        // so it is copied into the mixer below.
        if (std::strcmp(id, "state") == 0) snd_config_get_string(entry, &statePath);
    }
    if (statePath == nullptr) return -EINVAL;
    auto* mixer = new TestMixer;
    mixer->statePath = statePath;
    if (!mixer->Load()) {
        // Until the control is created, nothing else owns the mixer, so the failure paths free it
        // here.
        delete mixer;
        return -ENOENT;
    }
    snd_ctl_ext_t& ext = mixer->ext;
    ext.version = SND_CTL_EXT_VERSION;
    ext.card_idx = 0;
    // Copies at most one byte less than the field; the structure started zeroed, so the last byte
    // stays a terminator.
    std::strncpy(ext.id, "TestMixer", sizeof ext.id - 1);
    std::strncpy(ext.driver, "TestMixer", sizeof ext.driver - 1);
    std::strncpy(ext.name, "Test mixer", sizeof ext.name - 1);
    std::strncpy(ext.longname, "Test mixer", sizeof ext.longname - 1);
    std::strncpy(ext.mixername, "Test mixer", sizeof ext.mixername - 1);
    ext.poll_fd = -1;
    ext.callback = &kCallbacks;
    // Set before the control is created, since the callbacks find their mixer through it.
    ext.private_data = mixer;
    const int error = snd_ctl_ext_create(&ext, name, mode);
    if (error < 0) {
        delete mixer;
        return error;
    }
    *handlep = ext.handle;
    return 0;
}

// Exports the version symbol that alsa-lib checks when it loads the plugin function.
__attribute__((visibility("default"))) SND_CTL_PLUGIN_SYMBOL(testmixer)

}  // extern "C"
