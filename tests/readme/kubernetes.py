#!/usr/bin/env python3
"""The README's Kubernetes example and the Containerfile its image is built with.

The Job is parsed as YAML and its keys compared with those of a batch/v1 Job
(kubectl is not needed); the Containerfile must build on Debian 12, install
the package this project builds, and the program the example runs must be one
that package installs.

    kubernetes.py SOURCE_DIR
"""

import pathlib
import re
import sys

import yaml

# The keys every Kubernetes object has besides the one that holds its desired
# state; that one is found as the mapping that holds what the state must
# (a Job's its "template", a pod template's its "containers").
OBJECT_KEYS = {"apiVersion", "kind", "metadata"}

# The keys a batch/v1 Job's state, a pod's state and a container may have, as
# far as the example uses them; anything else is a typo Kubernetes would refuse.
JOB_STATE_KEYS = {"activeDeadlineSeconds", "backoffLimit", "backoffLimitPerIndex", "completionMode", "completions",
                 "manualSelector", "maxFailedIndexes", "parallelism", "podFailurePolicy", "selector", "suspend",
                 "template", "ttlSecondsAfterFinished"}
POD_STATE_KEYS = {"affinity", "containers", "initContainers", "nodeSelector", "restartPolicy", "securityContext",
                 "serviceAccountName", "tolerations", "volumes"}
CONTAINER_KEYS = {"args", "command", "env", "envFrom", "image", "imagePullPolicy", "name", "resources",
                  "securityContext", "volumeMounts", "workingDir"}

faults = []


def check(condition, message):
    if not condition:
        faults.append(message)


def unknown(keys, allowed, where):
    extra = set(keys) - allowed
    check(not extra, f"{where}: keys Kubernetes does not know: {sorted(extra)}")


def state_of(obj, holds, where):
    """The key of `obj`'s desired state and that state: its one key beyond
    OBJECT_KEYS, a mapping that holds `holds`."""
    others = [key for key in obj if key not in OBJECT_KEYS]
    check(len(others) == 1, f"{where}: one key besides {sorted(OBJECT_KEYS & set(obj))}, not {others}")
    key = others[0] if others else None
    state = obj.get(key) if key else None
    check(isinstance(state, dict) and holds in state, f"{where}: its {key}: key holds {holds}")
    return key, state if isinstance(state, dict) else {}


def main(source):
    readme = (source / "README.md").read_text(encoding="utf-8")
    blocks = re.findall(r"```yaml\n(.*?)```", readme, re.S)
    jobs = [doc for block in blocks for doc in yaml.safe_load_all(block) if doc and doc.get("kind") == "Job"]
    check(len(jobs) == 1, f"one Job in the README, not {len(jobs)}")
    if not jobs:
        return None
    job = jobs[0]
    check(job.get("apiVersion") == "batch/v1", "the Job is a batch/v1 Job")
    key, state = state_of(job, "template", "the Job")
    unknown(state, JOB_STATE_KEYS, f"the Job's {key}:")
    check(state.get("completionMode") == "Indexed", "an Indexed Job, for JOB_COMPLETION_INDEX")
    template = state.get("template") or {}
    check(not set(template) & (OBJECT_KEYS - {"metadata"}), "the pod template has no apiVersion or kind")
    pod_key, pod = state_of(template, "containers", "the pod template")
    check(pod_key == key, f"the pod template's state is under the Job's own key {key}:, not {pod_key}:")
    unknown(pod, POD_STATE_KEYS, f"the pod template's {pod_key}:")
    check(pod.get("restartPolicy") in ("Never", "OnFailure"), "a Job's pods restart Never or OnFailure")
    containers = pod.get("containers") or []
    check(len(containers) == 1, "one container")
    container = containers[0] if containers else {}
    unknown(container, CONTAINER_KEYS, "the container")
    volumes = {volume["name"]: volume for volume in pod.get("volumes", [])}
    for mount in container.get("volumeMounts", []):
        check(mount.get("name") in volumes, f"the mount {mount.get('name')} names a volume of the pod")
    check(volumes.get("lists", {}).get("configMap", {}).get("name") == "proxy-list",
          "the list comes from the proxy-list ConfigMap")
    shards = f"/{state.get('completions')}"
    args = " ".join(container.get("args", []))
    check(shards in args, f"the shards ({shards}) are as many as the completions")
    check("kubectl create configmap proxy-list" in readme, "the README says how to make the proxy-list ConfigMap")
    check("ReadWriteMany" in readme, "the README says the results volume must be ReadWriteMany")
    return container


def program_of(container):
    command = container.get("command", [])
    args = container.get("args", [])
    words = (args[0] if command[:2] == ["sh", "-c"] and args else " ".join(command)).split()
    return words[0] if words else ""


def check_containerfile(source, container):
    containerfile = (source / "Containerfile").read_text(encoding="utf-8")
    stages = re.findall(r"^FROM\s+(\S+)", containerfile, re.M)
    check(stages and all(re.fullmatch(r"debian:12(-slim)?", image) for image in stages),
          f"every stage is Debian 12: {stages}")
    check("RUN scripts/package" in containerfile, "the package is built by scripts/package")
    cpack = (source / "cmake" / "VandrelPackage.cmake").read_text(encoding="utf-8")
    name = re.search(r"set\(CPACK_PACKAGE_NAME\s+(\S+)\)", cpack).group(1)
    check(re.search(rf"apt-get install[^\n]*/tmp/{re.escape(name)}_\*\.deb", containerfile),
          f"the image installs the package the project builds ({name}_*.deb)")
    check(f"/src/build-package/{name}_*.deb" in containerfile, "it takes the package from where scripts/package puts it")
    # The program the example runs is one the package installs.
    program = program_of(container)
    installed = set()
    for cmake in (source / "src").glob("*/CMakeLists.txt"):
        installed.update(re.findall(r"install\(TARGETS\s+(\S+)", cmake.read_text(encoding="utf-8")))
    check(program in installed, f"the example runs {program!r}, which the package installs ({sorted(installed)})")
    image = container.get("image", "")
    check(f"-t {image} " in containerfile, f"the Containerfile says how to build the example's image {image}")


if __name__ == "__main__":
    root = pathlib.Path(sys.argv[1])
    found = main(root)
    if found is not None:
        check_containerfile(root, found)
    for fault in faults:
        print("kubernetes example:", fault, file=sys.stderr)
    sys.exit(1 if faults else 0)
