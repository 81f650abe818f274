// The state of a "new project" form: name, description and template (the
// first template preselected once the list is known, unless the user has
// already chosen), the creation that cannot run twice at once, and Enter in
// a field submitting. Where the form empties itself differs: the manager
// empties it as soon as the project exists, the dialog only once everything
// has succeeded, so that a failure leaves its fields as they were.
import { useEffect, useRef, useState } from 'preact/hooks';
import { reportFailure } from '../../api/platform';
import { useBusyAction } from '../busyAction';
import { createProjectFromForm, firstTemplateId } from './projectActions';

interface NewProjectFormOptions {
  emptyWhen: 'created' | 'finished';
  // Runs when the form empties itself.
  onEmptied?: () => void;
}

export function useNewProjectForm({ emptyWhen, onEmptied }: NewProjectFormOptions) {
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [templateId, setTemplateId] = useState<number | null>(null);
  const templateChosen = useRef(false);
  const chooseTemplate = (id: number | null): void => {
    templateChosen.current = true;
    setTemplateId(id);
  };
  const [creating, runCreate] = useBusyAction();

  useEffect(() => {
    let live = true;
    void firstTemplateId().then((id) => {
      if (live && id !== null && !templateChosen.current) setTemplateId(id);
    });
    return () => {
      live = false;
    };
  }, []);

  const empty = (): void => {
    setName('');
    setDescription('');
    onEmptied?.();
  };

  const create = (): void => {
    if (!name.trim()) return;
    void runCreate(async () => {
      try {
        await createProjectFromForm({ name, description, templateId }, emptyWhen === 'created' ? empty : undefined);
        if (emptyWhen === 'finished') empty();
      } catch (err) {
        reportFailure('创建项目', err);
      }
    });
  };

  const onFieldKey = (e: KeyboardEvent): void => {
    if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      create();
    }
  };

  return {
    name,
    setName,
    description,
    setDescription,
    templateId,
    chooseTemplate,
    creating,
    canCreate: name.trim() !== '' && !creating,
    create,
    onFieldKey,
  };
}
