"""Every message the package raises, in one place.

The texts of what the package checks itself (arguments, files before the library opens them,
the state of a run). A refusal of the library takes its own reason instead (_errors.refusal);
these texts stand in only where it gives none.
"""


def quoted(text) -> str:
    return f"'{text}'"


# Files
def missing(path) -> str:
    return f"{quoted(path)} does not exist."


def directory(path) -> str:
    return f"{quoted(path)} is a directory, not a file."


def not_regular(path) -> str:
    return f"{quoted(path)} is not a regular file."


def unreadable(path, why) -> str:
    return f"{quoted(path)} cannot be read: {why}."


def not_a_directory(path) -> str:
    return f"{quoted(path)} is not a directory."


def unwritable_directory(path, why) -> str:
    return f"cannot write into {quoted(path)}: {why}."


def wrong_ending(path, what, ending) -> str:
    return f"{quoted(path)} is not {what}: its name does not end in {ending}."


def source_refused(source, reason) -> str:
    return f"source {quoted(source)}: {reason}."


def pulse_width(what) -> str:
    return f"{what} needs a pulse width of whole milliseconds."


def not_wfdb_header(path) -> str:
    return f"{quoted(path)} is not a WFDB header that can be parsed."


def no_dat_signal(path) -> str:
    return f"{quoted(path)} describes no signal stored in a file."


def signal_file(path, why) -> str:
    return f"the signal file of {quoted(path)} cannot be used: {why}"


def not_loaded(kind, path) -> str:
    return {
        "aha": f"{quoted(path)} could not be loaded as an AHA record.",
        "cse": (f"{quoted(path)} is not a CSE record: a DCD file must hold the samples its count "
                "gives, a text file twelve whole numbers per line."),
        "native": (f"{quoted(path)} is not a native text record: its first lines must be the "
                   "rate, the sample count and \"start\"."),
    }[kind]


def no_samples(what) -> str:
    return f"{quoted(what)} holds no samples."


def no_lead(what, labels) -> str:
    shown = ", ".join(quoted(label) for label in labels)
    return (f"no signal of {quoted(what)} is labelled with a lead the simulator outputs "
            f"({'labels ' + shown if labels else 'no labels'}).")


def forked_child(owner) -> str:
    return (f"this process was forked from process {owner}, which holds the connection: drive "
            "the simulator from that process, or connect from a process started afresh.")


def generator_refused(what) -> str:
    return f"the library refused to generate {quoted(what)}."


def edf_in_callback() -> str:
    return "an EDF file cannot be loaded inside an on_values callback."


# Preview and output
def whole_start(start) -> str:
    return f"start must be a whole number of seconds, not {start!r}."


def negative(name, value) -> str:
    return f"{name} must not be negative, not {value!r}."


def start_past_end(start, source, seconds) -> str:
    return f"start {start} is past the end of {quoted(source)}, which lasts {seconds:.3g} s."


def endless_preview(source) -> str:
    return f"{quoted(source)} never ends: give preview() the seconds to compute."


def preview_refused(source, reason="") -> str:
    return (f"the library refused to preview {quoted(source)}" +
            (f": {reason}." if reason else "."))


def output_refused(node, source, lost) -> str:
    if lost:
        return f"{node} was lost before {quoted(source)} could start playing."
    return f"{node} did not start playing {quoted(source)}."


def lost_while_playing(node, source) -> str:
    return f"{node} was lost while playing {quoted(source)}."


def stopped_early(node, source) -> str:
    return f"the output of {quoted(source)} on {node} stopped before its end."


def callback_raised(source, error) -> str:
    return (f"the on_values callback raised {type(error).__name__}: {error}; the output of "
            f"{quoted(source)} was stopped.")


def wait_in_callback() -> str:
    return "run.wait() cannot be called inside its own on_values callback: it would never return."


def batch_size(batch) -> str:
    return f"batch must be a positive number of seconds, not {batch!r}."


# Device
def already_connected(serial) -> str:
    return (f"this process already drives the simulator {serial}; the library drives one per "
            "process: close it (or leave its with block) first.")


def closed() -> str:
    return "the simulator was closed."


def no_device_directory(path) -> str:
    return f"the device directory {quoted(path)} does not exist."


def not_found(where, timeout) -> str:
    return f"no simulator answered on {where} within {timeout:g} s."


def port_held(node, pid) -> str:
    return f"{node} is held by process {pid}."


def lock_not_regular(node) -> str:
    return f"the lock file of {node} is not a regular file."


def bad_port(port) -> str:
    return f"port must be a whole number from 0 to 127 or a path to the node, not {port!r}."


def bad_timeout(timeout) -> str:
    return f"timeout must be a positive number of seconds, not {timeout!r}."


def dac_code(code) -> str:
    return f"a DAC code is a whole number from 0 to 4095, not {code!r}."


def dac_refused(node) -> str:
    return f"{node} did not take the DAC code."


# Record tools
def no_annotations(path) -> str:
    return f"{quoted(path)} holds no annotation the library can read."


def amplitude_failed(path) -> str:
    return f"the signals of {quoted(path)} could not be read."


def bad_output_name(output) -> str:
    return f"output {quoted(output)} must end in a record name of 1 to 15 characters without '.'."


def noise_test_failed(signal, noise, output) -> str:
    return (f"the mix of {quoted(noise)} into {quoted(signal)} failed: a record or its signal "
            f"file could not be read, a noise signal measures 0, or {quoted(output)} could not "
            "be written.")


def bad_snr(snr) -> str:
    return f"snr must be a whole number of decibels from -200 to 200, not {snr!r}."


def conversion_failed(kind, path, destination) -> str:
    if kind == "edf":
        return (f"{quoted(path)} could not be converted: it is not an EDF file of version \"0\" "
                f"with a readable header and data, or {quoted(destination)} could not take the "
                "record.")
    return (f"{quoted(path)} could not be converted: a line is not of the form ch1,ch2,\"c\", or "
            f"{quoted(destination)} could not take the record.")
