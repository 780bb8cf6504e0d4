"""A GoogleTest-style XML report for Python test drivers, so that script/test counts their cases."""
import xml.etree.ElementTree as ET


def write_report(path, suite, results, skipped=None):
    """results: (case name, failure text or None) pairs; a name given twice counts once. skipped: case
    name to the reason it could not run here; such a case counts neither as passed nor as failed."""
    skipped = skipped or {}
    names = sorted({name for name, _ in results} | set(skipped))
    failed = {name for name, error in results if error}
    suites = ET.Element("testsuites", name=suite, tests=str(len(names)), failures=str(len(failed)),
                        errors="0", disabled="0")
    for name in names:
        case = ET.SubElement(suites, "testcase", name=name, status="run", result="completed")
        if name in skipped and name not in failed:
            case.set("result", "skipped")
            ET.SubElement(case, "skipped", message=skipped[name])
        for other, error in results:
            if error and other == name:
                ET.SubElement(case, "failure", message=error.splitlines()[-1]).text = error
    ET.ElementTree(suites).write(path, encoding="utf-8", xml_declaration=True)


def finish(path, suite, results, skipped=None):
    """Ends a test driver's run: prints every failure and skipped case, then "N passed, N failed"; writes
    the report when a path is given. Returns the exit code: 1 when anything failed."""
    for _, error in results:
        if error:
            print(error)
    for name, reason in (skipped or {}).items():
        print(f"skipped: {name}: {reason}")
    failed = sum(1 for _, error in results if error)
    if path:
        write_report(path, suite, results, skipped)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0
