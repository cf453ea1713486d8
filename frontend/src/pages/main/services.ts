// The main window's long-lived parts that tools share: the task list and the
// conversion queue.
import { call, listen, newId } from "../../client";
import { ConversionQueue } from "../../shared/conversion_queue";
import { TaskList } from "../../shared/tasks";

export const tasks = new TaskList();
export const conversionQueue = new ConversionQueue(
  { invoke: call, listen, newId },
  tasks,
);
